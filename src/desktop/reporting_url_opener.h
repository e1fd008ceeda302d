#pragma once

#include "desktop/url_opener.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::desktop {

/// Opens addresses with another opener and tells the user when one could not be opened: a
/// warning through the controller names the folder or the web page. Without it, "Show in File
/// Manager", "Open Log Folder", an update's download and the sign-in's browser would do nothing
/// visible on a computer without xdg-open, or on a desktop where nothing is set up to open a
/// folder or a web page.
///
/// A request that could not be made is reported as one for which the desktop has no program; one
/// that the desktop later says it could not carry out, by what the desktop said.
///
/// Thread: main.
class ReportingUrlOpener final : public UrlOpener
{
public:
    /// `state` outlives the opener.
    ReportingUrlOpener(std::unique_ptr<UrlOpener> opener, broadcast::BroadcasterState& state);

    bool openUrl(const QUrl& url, Outcome outcome) override;

    /// The warning for an address that could not be opened: a local folder by its path (and that
    /// it does not exist, when it does not), a web page by its address without user name, query
    /// or fragment (a sign-in's address carries a one-time state, a download's whatever its feed
    /// gave), cleaned of control characters; then why: no program to open it (with what to
    /// install), or the program that was found failed.
    static QString failureMessage(const QUrl& url, Result why = Result::noProgram);

private:
    void report(const QUrl& url, Result why);

    std::unique_ptr<UrlOpener> m_opener;
    broadcast::BroadcasterState& m_state;
};

} // namespace zelvor::desktop
