#pragma once

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class MainWindow;

/// Puts each section's view into the main window: the meters, and the panels of the running
/// broadcast.
void installSectionViews(MainWindow& window, broadcast::BroadcasterState& state);

} // namespace zelvor::ui
