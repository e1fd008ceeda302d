/*
 * Brings the update sheet, the updates block and the crash report list into named states from
 * fixed sample data and saves a picture of each, counting the failures. One update checker, built
 * on a temporary settings file and a manual clock, serves the sheet and block scenes. Each scene
 * has a scope of its own, so its widgets are gone before the next one starts. Pending events are
 * processed between a change and its picture, so that the layout has caught up. The report scene
 * moves the shared clock and therefore comes last.
 */
#include "ui/screenshots/update_shots.h"

#include "broadcast/testing/controller_rig.h"
#include "common/settings_store.h"
#include "desktop/crash_reporter.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/fake_desktop_services.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "ui/diagnostics/crash_log_section_view.h"
#include "ui/diagnostics/log_detail_view.h"
#include "ui/kit/sheet.h"
#include "ui/kit/system_clipboard.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/shell/error_banner_overlays.h"
#include "ui/updates/update_section_view.h"
#include "ui/updates/update_sheet.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

constexpr int kSectionWidth = 460;

/// A section of the settings on its own, as wide as the settings' form.
class SectionFrame
{
public:
    // Adding the section to the layout makes it a child of m_frame, so the frame deletes it.
    // Callers pass a heap widget and must keep whatever it refers to alive longer than the
    // SectionFrame.
    explicit SectionFrame(QWidget* section)
    {
        auto* layout = new QVBoxLayout(&m_frame);
        layout->addWidget(section);
        // The stretch takes any spare height, which keeps the section at the top at its natural
        // size.
        layout->addStretch(1);
        m_frame.setAutoFillBackground(true);
        // The height of 10 is a placeholder; fit() replaces it once the frame is shown and laid
        // out.
        m_frame.resize(kSectionWidth, 10);
        m_frame.show();
        fit();
    }

    QWidget& frame() { return m_frame; }

    // Has to run again after each change of content. The first round of events lets the layout
    // settle, so that sizeHint() counts the new content; the second delivers the resize before a
    // picture is taken.
    void fit()
    {
        test::processPendingEvents();
        m_frame.resize(kSectionWidth, m_frame.sizeHint().height());
        test::processPendingEvents();
    }

private:
    QWidget m_frame;
};

// The last note contains bold tags, so the picture shows at once if release notes are ever
// rendered as rich text.
const desktop::VersionInfo kOffer{
    u"1.4.0"_s,
    u"140"_s,
    u"\u2022 Faster start-up when many destinations are set up\n\u2022 The loudness meter keeps "
    u"its scale after a restart\n\u2022 Fixes a reconnect loop with some Icecast 2.4 servers\n"
    u"\u2022 <b>Markup</b> stays literal"_s,
    u"https://www.example.org/download"_s,
    u"2024-05-01"_s,
    std::nullopt};

/// A report as the reporter writes one (frames by module and offset), with text that must not be
/// read as markup.
const QByteArray kReport =
    "ZELVOR BROADCASTER CRASH REPORT\nType: Signal SIGSEGV (11)\nDate: 2026-03-01T17:05:09Z\n\n"
    "Call Stack:\n"
    "  /usr/bin/zelvor-broadcaster(+0x1a2b3c) [0x555555a1b2c3]\n"
    "  /usr/lib/x86_64-linux-gnu/libQt6Core.so.6(+0x2f1e40) [0x7ffff7a1b2c3]\n"
    "  /usr/lib/x86_64-linux-gnu/libc.so.6(+0x271ca) [0x7ffff74271ca]\n"
    "  /opt/<b>markup</b>/lib.so(+0x10) [0x7ffff6000010]\n"
    "  [0x7ffff5000000]\n\n"
    "System Info:\n  App Version: 1.2.0\n  Build: Unknown\n"
    "  OS: Debian GNU/Linux 12 (bookworm), Linux 6.1.0\n  Physical Memory: 16 GB\n"
    "  Active Processors: 8";

} // namespace

int renderUpdateShots(const QString& directory)
{
    int failures = 0;
    // Adds one failure for each picture that could not be saved and carries on, so one bad picture
    // does not cost the others.
    const auto save = [&](QWidget& widget, const QString& name) {
        if (!saveChecked(widget, directory, name)) {
            ++failures;
        }
    };
    QTemporaryDir folder;
    common::SettingsStore settings(folder.filePath(u"settings.ini"_s));
    test::ManualClock clock;
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker::Options options;
    // A fixed installed version keeps the pictures independent of the build, and 1.2.0 is older
    // than the 1.4.0 on offer.
    options.installedVersion = [] {
        return u"1.2.0"_s;
    };
    desktop::UpdateChecker checker(settings, clock, opener, options);
    {
        UpdateSheet sheet(checker);
        sheet.show();
        sheet.showSheet({kOffer, false});
        test::processPendingEvents();
        save(sheet, u"update-sheet"_s);
        // The same sheet is filled again, so this state must replace everything the optional offer
        // had set.
        sheet.showSheet({kOffer, true});
        test::processPendingEvents();
        save(sheet, u"update-sheet-mandatory"_s);
        // A changed copy, because the scenes below still need the full notes of kOffer.
        desktop::VersionInfo oneLine = kOffer;
        oneLine.releaseNotes = u"Fixes a crash at start-up with some sound cards."_s;
        sheet.showSheet({oneLine, false});
        test::processPendingEvents();
        save(sheet, u"update-sheet-one-line"_s);
    }
    {
        // "Download Required Update" on a desktop without a browser: the warning comes in over
        // the sheet, which stays.
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        QWidget window;
        window.resize(640, 600);
        window.show();
        const ErrorBannerOverlays overlays(*state, window, ErrorBannerOverlays::Window::sheetsOnly);
        // The window is the parent, so a sheet that is still open at the end of the scope is
        // deleted along with it.
        auto* sheet = new UpdateSheet(checker, &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->showSheet({kOffer, true});
        openSheet(*sheet);
        test::processPendingEvents();
        state->surfaceError(desktop::ReportingUrlOpener::failureMessage(QUrl(kOffer.downloadURL)),
                            broadcast::BroadcasterErrorSeverity::warning,
                            u"System"_s);
        test::processPendingEvents();
        save(*sheet, u"update-sheet-warning"_s);
    }
    {
        auto* block = new UpdateSectionView(checker, clock);
        SectionFrame frame(block);
        UpdateBlockInputs inputs = updateBlockInputs(checker, clock.wallNow());
        // 2 * 3600 + 300 = 7500 seconds, so the last check lies 2 hours 5 minutes before the
        // manual clock's present.
        inputs.lastChecked = clock.wallNow().addSecs(-2 * 3600 - 300);
        block->showBlock(inputs);
        frame.fit();
        save(frame.frame(), u"updates-block-idle"_s);
        // Only the flag in the inputs changes; no check is started, so the checking state holds
        // still for its picture.
        inputs.isChecking = true;
        block->showBlock(inputs);
        frame.fit();
        save(frame.frame(), u"updates-block-checking"_s);
    }
    {
        QTemporaryDir logs;
        desktop::CrashReporter reporter(logs.path(), clock);
        desktop::testing::FakeDesktopServices desktop;
        // The files written below get the real time as their modification time. The clock is set 3
        // * 3600 + 600 = 11400 seconds ahead, so they lie about 3 hours 10 minutes in its past.
        clock.setWallTime(QDateTime::currentDateTimeUtc().addSecs(3 * 3600 + 600));
        auto* section = new CrashLogSectionView(reporter, desktop, systemClipboard(), clock);
        SectionFrame frame(section);
        save(frame.frame(), u"reports-empty"_s);
        for (const char* name : {"error_2026-03-01T17-05-09Z.log",
                                 "exception_2026-03-01T17-06-09Z.log",
                                 "signal_2026-03-01T17-07-09Z.log"}) {
            QFile file(logs.filePath(QString::fromLatin1(name)));
            // A short write counts as a failure like a failed open. The file closes at the end of
            // each pass, so its content is on disk before the list is read.
            if (!file.open(QIODevice::WriteOnly) || file.write(kReport) != kReport.size()) {
                ++failures;
            }
        }
        // The list is read each time the section is shown.
        frame.frame().hide();
        frame.frame().show();
        // Indexes 1 and 0 are used without a check, so the list must already hold two reports or
        // more: the hide and show above have to come first.
        section->model().select(section->model().reports().at(1).path);
        frame.fit();
        save(frame.frame(), u"reports-list"_s);
        section->model().viewLog(section->model().reports().at(0).path);
        test::processPendingEvents();
        // Without a detail sheet there is nothing to photograph, so the missing picture is counted
        // here.
        if (section->detailSheet() == nullptr) {
            ++failures;
        } else {
            save(*section->detailSheet(), u"report-detail"_s);
        }
    }
    return failures;
}

} // namespace zelvor::ui
