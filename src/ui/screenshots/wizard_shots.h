#pragma once

#include <QString>

namespace zelvor::ui {

/// Renders each step of the setup wizard and the help window into `directory`; answers how many
/// failed.
int renderWizardShots(const QString& directory);

} // namespace zelvor::ui
