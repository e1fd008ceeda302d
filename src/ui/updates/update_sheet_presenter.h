#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace zelvor::desktop {
class UpdateChecker;
} // namespace zelvor::desktop

namespace zelvor::ui {

class UpdateSheet;

/// Presents the update sheet over the main window each time the checker announces an offer: a
/// new sheet when none is open (an open one already follows the checker), never a second one;
/// an open optional sheet gives way to a new one when the offer has turned mandatory.
/// An offer announced while the main window is not on screen waits for its next showing, and is
/// then presented if it still stands. A withdrawn offer never closes a sheet that is open.
///
/// Thread: main. The checker outlives the presenter.
class UpdateSheetPresenter final : public QObject
{
    Q_OBJECT
public:
    /// Gives the window the sheet belongs to; null while it does not exist.
    using HostWindow = std::function<QWidget*()>;

    UpdateSheetPresenter(desktop::UpdateChecker& checker,
                         HostWindow host,
                         QObject* parent = nullptr);

    /// The main window has been shown: an offer that waited for it is presented.
    void hostShown();
    /// The sheet on screen; null when none is open.
    UpdateSheet* sheet() const;

Q_SIGNALS:
    /// The sheet's "Quit App".
    void quitRequested();

private:
    void present();

    desktop::UpdateChecker& m_checker;
    HostWindow m_host;
    QPointer<UpdateSheet> m_sheet;
    bool m_pending = false;
};

} // namespace zelvor::ui
