#pragma once

#include <QString>

namespace zelvor::ui {

/// Renders the recordings window (empty, listed, deleting, exporting, a failed export) and the
/// settings' schedule tab (empty, being edited, armed) into `directory`; answers how many failed.
int renderRecordingsShots(const QString& directory);

} // namespace zelvor::ui
