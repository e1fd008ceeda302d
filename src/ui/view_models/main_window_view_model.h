#pragma once

#include "ui/view_models/banner_presentation.h"
#include "ui/view_models/main_window_presentation.h"
#include "ui/view_models/menu_presentation.h"

#include <QObject>
#include <QString>

#include <vector>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::desktop {
class UpdateChecker;
} // namespace zelvor::desktop

namespace zelvor::ui {

class SpectrumSwitch;

/// The main window without its widgets: it reads the controller into the window's presentation
/// (sections, toolbar, banners, menus), says when that may have changed, and carries out what the
/// user asks through the toolbar, the banners and the menus.
///
/// Thread: main.
class MainWindowViewModel final : public QObject
{
    Q_OBJECT
public:
    /// Every argument outlives the view model.
    MainWindowViewModel(broadcast::BroadcasterState& state,
                        SpectrumSwitch& spectrum,
                        desktop::UpdateChecker& updateChecker,
                        QObject* parent = nullptr);

    MainWindowInputs inputs() const;
    MainWindowPresentation presentation() const { return presentMainWindow(inputs()); }
    BannerPresentation errorBanner() const;
    BannerPresentation deadAirBanner() const;
    BannerPresentation healthBanner() const;
    MenuInputs menuInputs() const;
    std::vector<Menu> menus() const { return presentMenus(menuInputs()); }
    /// The About box, with the application's version.
    AboutPresentation about() const;

    void trigger(ToolbarAction action);
    void run(MenuCommand command);
    void dismissError();
    void dismissHealthWarning();
    /// The summary sheet was closed, whichever way.
    void summarySheetClosed();

Q_SIGNALS:
    /// Something the window shows may have changed.
    void changed();
    /// A window to open (or bring forward) by its identifier: "recordings", "help", "settings".
    void windowRequested(const QString& identifier);
    void aboutRequested();
    void quitRequested();

private:
    void togglePreview();

    broadcast::BroadcasterState& m_state;
    SpectrumSwitch& m_spectrum;
    desktop::UpdateChecker& m_updateChecker;
};

} // namespace zelvor::ui
