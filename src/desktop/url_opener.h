#pragma once

#include <QUrl>

namespace zelvor::desktop {

/// Hands an address to the desktop, which opens it with the user's preferred program (a web
/// address in the default browser, a folder in the file manager). Whoever calls it decides which
/// addresses may be opened: the desktop may start any program for an address it is given.
///
/// Thread: main.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;

    /// Asks the desktop to open url and returns without waiting for the program; false when the
    /// request could not even be made.
    virtual bool openUrl(const QUrl& url) = 0;

protected:
    UrlOpener() = default;
    UrlOpener(const UrlOpener&) = default;
    UrlOpener& operator=(const UrlOpener&) = default;
};

/// The desktop's own opener: "xdg-open", started detached, with the address as its one argument
/// (no shell in between).
///
/// Thread: main.
class XdgUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl& url) override;
};

} // namespace zelvor::desktop
