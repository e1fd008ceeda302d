#pragma once

#include <QString>

namespace zelvor::ui {

/// Renders the tray's panel and its menu, idle and live, into `directory`; answers how many
/// failed.
int renderTrayShots(const QString& directory);

} // namespace zelvor::ui
