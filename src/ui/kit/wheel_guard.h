#pragma once

#include <QObject>

class QWidget;

namespace zelvor::ui {

/// Keeps the mouse wheel from changing a value the user has not chosen to change. Inside a page
/// that scrolls, a wheel turned over a combo box, slider or spin box that does not have the
/// keyboard focus scrolls the page; once the user has clicked or tabbed into the control, the
/// wheel steps its value as usual. The wheel alone never gives such a control the focus.
///
/// Controls added to the page later are guarded as soon as they are first shown.
///
/// Thread: main.
class WheelGuard final : public QObject
{
    Q_OBJECT

public:
    /// Guards every value control inside `page`. The guard belongs to the page.
    static void protect(QWidget* page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WheelGuard(QWidget* page);

    /// Watches `widget` and, unless it is a value control itself, everything inside it.
    void watch(QWidget* widget);
};

} // namespace zelvor::ui
