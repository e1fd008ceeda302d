/*
 * Passes URLs on to another opener and makes its failures visible as a log warning and a message
 * on the broadcaster state. A refusal at once and a failure heard later both end in report(),
 * which has failureMessage() choose the wording by the kind of address and the cause.
 */
#include "desktop/reporting_url_opener.h"

#include "broadcast/broadcaster_state.h"
#include "common/logging.h"
#include "common/outside_text.h"

#include <QFileInfo>

namespace zelvor::desktop {

ZELVOR_LOGGING_CATEGORY(lcReportingUrlOpener, "ReportingUrlOpener")

using namespace Qt::StringLiterals;

namespace {

/// Enough for any real folder or page; a longer one is cut rather than flooding the banner.
constexpr qsizetype kMaxShownAddressLength = 512;

} // namespace

ReportingUrlOpener::ReportingUrlOpener(std::unique_ptr<UrlOpener> opener,
                                       broadcast::BroadcasterState& state)
    : m_opener(std::move(opener)), m_state(state)
{}

bool ReportingUrlOpener::openUrl(const QUrl& url, Outcome outcome)
{
    // The opener answers while it lives, which this object owns.
    const bool requested =
        m_opener->openUrl(url, [this, url, outcome = std::move(outcome)](Result result) {
            if (result != Result::opened) {
                report(url, result);
            }
            // The caller may have given no outcome; for a failure, report() has already run when
            // it is called.
            if (outcome) {
                outcome(result);
            }
        });
    // A refusal at once comes without a result to go by, so it is reported as noProgram; the
    // caller learns of it from the false returned.
    if (!requested) {
        report(url, Result::noProgram);
    }
    return requested;
}

void ReportingUrlOpener::report(const QUrl& url, Result why)
{
    // The log line leaves the address out; the surfaced message carries it.
    qCWarning(lcReportingUrlOpener, "An address could not be opened");
    m_state.surfaceError(
        failureMessage(url, why), broadcast::BroadcasterErrorSeverity::warning, u"System"_s);
}

QString ReportingUrlOpener::failureMessage(const QUrl& url, Result why)
{
    if (url.isLocalFile()) {
        // Cleaned and cut for display only: the existence test below uses the full path, as the
        // shortened one could name something else.
        const QString folder = common::cleanOutsideText(url.toLocalFile(), kMaxShownAddressLength);
        // A folder that is not there (the recordings' before the first recording) is no fault of
        // the desktop's.
        if (!QFileInfo::exists(url.toLocalFile())) {
            return u"Could not open the folder \"%1\": it does not exist."_s.arg(folder);
        }
        if (why == Result::programFailed) {
            return u"Could not open the folder \"%1\": the file manager failed to open it."_s.arg(
                folder);
        }
        return u"Could not open the folder \"%1\": no program to show it could be started. "
               "Installing a file manager and xdg-utils provides one."_s.arg(folder);
    }
    // User info, query and fragment are dropped before the text is shown, as they can carry
    // passwords or tokens.
    const QString page = common::cleanOutsideText(
        url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment),
        kMaxShownAddressLength);
    if (why == Result::programFailed) {
        return u"Could not open %1 in a web browser: the browser failed to open it."_s.arg(page);
    }
    return u"Could not open %1 in a web browser: no program to open it could be started. "
           "Installing a web browser and xdg-utils provides one."_s.arg(page);
}

} // namespace zelvor::desktop
