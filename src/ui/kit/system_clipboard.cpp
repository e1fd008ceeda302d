/*
 * Puts text on the desktop's clipboard, leaving the separate mouse selection alone, through one
 * object built on the first call.
 */
#include "ui/kit/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zelvor::ui {

namespace {

class SystemClipboard final : public Clipboard
{
public:
    void setText(const QString& text) override
    {
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    }
};

} // namespace

Clipboard& systemClipboard()
{
    static SystemClipboard clipboard;
    return clipboard;
}

} // namespace zelvor::ui
