#pragma once

#include <QString>

namespace zelvor::ui {

/// The desktop's clipboard, as far as the windows write to it: plain text only. Tests hand the
/// views a fake that keeps what it was given.
///
/// Thread: main.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    /// Replaces the clipboard's content with `text` as plain text.
    virtual void setText(const QString& text) = 0;

protected:
    Clipboard() = default;
    Clipboard(const Clipboard&) = default;
    Clipboard& operator=(const Clipboard&) = default;
};

} // namespace zelvor::ui
