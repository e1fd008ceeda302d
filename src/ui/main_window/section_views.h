#pragma once

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class MainWindow;
class SpectrumSwitch;

/// Puts each section's view into the main window: the meters, the gain and metadata panels, the
/// stream control, the status bar, and the panels of the running broadcast.
void installSectionViews(MainWindow& window,
                         broadcast::BroadcasterState& state,
                         SpectrumSwitch& spectrum);

} // namespace zelvor::ui
