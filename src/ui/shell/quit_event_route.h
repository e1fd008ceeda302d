#pragma once

#include <QObject>

#include <functional>

namespace zelvor::ui {

/// Hands the application object's quit event to the application's own quit instead of Qt. That
/// event is how a quit reaches a Qt application from outside its own menus (a session manager's
/// "die" at logout) and what QCoreApplication::quit() sends; Qt answers it by asking every window
/// to close and drops the quit at the first window that refuses, such as a sheet the user must
/// answer. The application's quit ends the broadcast and then the process whatever is open.
///
/// Thread: main.
class QuitEventRoute final : public QObject
{
    Q_OBJECT

public:
    /// Takes the quit events of the application object from now on, until destroyed; `quit` is
    /// called for each.
    explicit QuitEventRoute(std::function<void()> quit, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
};

} // namespace zelvor::ui
