#pragma once

#include <QString>

namespace zelvor::ui {

/// Renders the settings window's connection tab, the account panel, the source card and the mix
/// sheet in their named states into `directory`; answers how many failed.
int renderSettingsShots(const QString& directory);

} // namespace zelvor::ui
