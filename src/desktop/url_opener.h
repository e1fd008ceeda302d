#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;

namespace zelvor::desktop {

/// Hands an address to the desktop, which opens it with the user's preferred program (a web
/// address in the default browser, a folder in the file manager). Whoever calls it decides which
/// addresses may be opened: the desktop may start any program for an address it is given.
///
/// Thread: main.
class UrlOpener
{
public:
    /// What became of an address that was handed over.
    enum class Result
    {
        /// The desktop opened it.
        opened,
        /// Nothing on the desktop is set up to open such an address.
        noProgram,
        /// The program set up for it was started and failed.
        programFailed,
    };
    /// Hears, on the main thread, what became of an address that was handed over.
    using Outcome = std::function<void(Result result)>;

    virtual ~UrlOpener() = default;

    /// Asks the desktop to open url and returns without waiting for the program; false when the
    /// request could not even be made. Otherwise `outcome`, when there is one, hears later whether
    /// the desktop could open the address, unless this opener is gone by then.
    virtual bool openUrl(const QUrl& url, Outcome outcome) = 0;

protected:
    UrlOpener() = default;
    UrlOpener(const UrlOpener&) = default;
    UrlOpener& operator=(const UrlOpener&) = default;
};

/// The desktop's own opener: "xdg-open" with the address as its one argument (no shell in
/// between), in a session of its own and with the application's own output. Its exit status says
/// whether the address was opened: 0 when it was, 4 when the program for it failed; anything else
/// (3: nothing on the desktop can open such an address) counts as no program. Watching it blocks
/// nothing: the status arrives through the event loop.
///
/// xdg-open may run for as long as the program it started when that program has no launcher of
/// its own (a browser started on a bare window manager); it is watched as long as it runs. One
/// still running when the opener goes is ended, without a word; what it started runs on.
///
/// Thread: main.
class XdgUrlOpener final : public UrlOpener
{
public:
    /// `program` is started in xdg-open's place (tests name a script of their own).
    explicit XdgUrlOpener(QString program = QStringLiteral("xdg-open"));
    ~XdgUrlOpener() override;

    XdgUrlOpener(const XdgUrlOpener&) = delete;
    XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

    bool openUrl(const QUrl& url, Outcome outcome) override;

private:
    QString m_program;
    /// The parent of the openers that are still running.
    std::unique_ptr<QObject> m_running;
};

} // namespace zelvor::desktop
