#pragma once

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::desktop {
class DesktopServices;
} // namespace zelvor::desktop

namespace zelvor::ui {

class MainWindow;
class MainWindowViewModel;
class SpectrumSwitch;

/// Puts each section's view into the main window: the meters, the gain and metadata panels, the
/// stream control, the status bar, the panels of the running broadcast, the now-playing card and
/// the summary sheet's content. Windows the views ask for are asked of `model`. Every argument
/// outlives the window.
void installSectionViews(MainWindow& window,
                         MainWindowViewModel& model,
                         broadcast::BroadcasterState& state,
                         SpectrumSwitch& spectrum,
                         desktop::DesktopServices& desktop);

} // namespace zelvor::ui
