#pragma once

#include <QString>

namespace zelvor::ui {

/// Renders the update sheet (optional and mandatory), the settings' "Software Updates" block and
/// the report list with one report open into `directory`; answers how many failed.
int renderUpdateShots(const QString& directory);

} // namespace zelvor::ui
