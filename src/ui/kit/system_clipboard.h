#pragma once

#include "ui/view_models/clipboard.h"

namespace zelvor::ui {

/// The desktop's clipboard (QGuiApplication::clipboard()), one for the whole application. It
/// holds no state, so every window can take it.
///
/// Thread: main, once the QApplication exists.
Clipboard& systemClipboard();

} // namespace zelvor::ui
