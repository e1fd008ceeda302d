// Renders the application's windows in named states to PNG files for review by eye:
//   screenshots <output directory>
// Each window is built over the real controller, with a sound server in memory, a local server in
// place of Icecast and a manual clock, in a fixed style and font. Fails when an image cannot be
// made or comes out blank.

#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/fake_desktop_services.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "streaming/network_monitor.h"
#include "streaming/stream_health_model.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "support/scripted_tcp_server.h"
#include "ui/kit/screenshot_harness.h"
#include "ui/kit/sheet.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/section_views.h"
#include "ui/main_window/stream_health_view.h"
#include "ui/main_window/stream_summary_view.h"
#include "ui/meters/level_meter_view.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/spectrum_view.h"
#include "ui/screenshots/recordings_shots.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/screenshots/settings_shots.h"
#include "ui/screenshots/tray_shots.h"
#include "ui/screenshots/update_shots.h"
#include "ui/screenshots/wizard_shots.h"
#include "ui/shell/error_banner_overlays.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QVBoxLayout>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

/// One main window over its own controller and peers.
class MainWindowScene
{
public:
    MainWindowScene()
    {
        // One server accepts every connection and the other refuses it with 401. Each script is
        // set before its server listens, so there is no moment at which a connection could meet a
        // server without one.
        m_server.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
        m_server.listen();
        m_refusing.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
        m_refusing.listen();
        installSectionViews(m_window, m_model, *m_state, m_spectrum, m_desktop);
    }

    MainWindow& window() { return m_window; }
    broadcast::BroadcasterState& state() { return *m_state; }

    /// Live to two servers, a minute in.
    bool goLive() { return goLiveTo(m_server.port(), u"Backup Relay"_s, 2); }

    /// Live to one server while the other refuses the stream key.
    bool goLiveWithARefusal() { return goLiveTo(m_refusing.port(), u"Studio B"_s, 1); }

    void loseNetwork()
    {
        // Reports a path that is down and has no interface. The servers and their connections are
        // left alone, so what the window shows comes from the network report and not from a broken
        // stream.
        m_rig.path.deliver({false, std::nullopt});
        test::processPendingEvents();
    }

    /// Lets the controller's clock run, a second at a time.
    void advanceSeconds(int seconds)
    {
        // One jump of the whole span would give the controller a single step. Going second by
        // second, with events processed after each, lets work that is due every second run and its
        // results arrive before the next.
        for (int i = 0; i < seconds; ++i) {
            m_rig.clock.advance(std::chrono::seconds(1));
            test::processPendingEvents();
        }
    }

    // Cuts every connection to the accepting server and waits until the controller says it is
    // reconnecting. After goLive() both destinations use that server, so both are lost. False
    // means that the wait ended without that state.
    bool loseServer()
    {
        // Changed before the connections are closed; otherwise a quick reconnection could still be
        // accepted and the state would pass by.
        m_server.setDefaultScript(test::ScriptedTcpServer::Script::closeAtOnce());
        for (int i = 0; i < m_server.connectionCount(); ++i) {
            m_server.close(i);
        }
        return test::processEventsUntil([this] {
            return m_state->connectionStatus().kind == model::ConnectionStatus::Kind::reconnecting;
        });
    }

    void stop() { m_state->stopBroadcasting(); }

private:
    // In goLive() both destinations have the same port, so the name is what tells them apart in
    // the window.
    static std::shared_ptr<model::ServerDestination> named(quint16 port, const QString& name)
    {
        auto destination = broadcast::testing::Rig::localDestination(port);
        destination->setName(name);
        return destination;
    }

    // Starts a broadcast to the accepting server and a second one, and waits until both have an
    // outcome and exactly `connected` of them are up. goLive() expects 2 of 2;
    // goLiveWithARefusal() expects 1, with the other in error.
    bool goLiveTo(quint16 secondPort, const QString& secondName, int connected)
    {
        m_state->setDestinations(
            {named(m_server.port(), u"Main Server"_s), named(secondPort, secondName)});
        m_state->startBroadcasting();
        const bool settled = test::processEventsUntil([&] {
            int up = 0;
            int settledCount = 0;
            for (const auto& destination : m_state->destinations()) {
                const auto kind = destination->connectionStatus().kind;
                up += kind == model::ConnectionStatus::Kind::connected ? 1 : 0;
                settledCount += kind == model::ConnectionStatus::Kind::connected ||
                                        kind == model::ConnectionStatus::Kind::error
                                    ? 1
                                    : 0;
            }
            // Both counts are needed: with one server refusing, `up` is already 1 while the second
            // destination is still connecting, and the picture would show it unsettled.
            return settledCount == 2 && up == connected;
        });
        // Takes the broadcast past its first minute, to 65 seconds. This happens even when the
        // wait failed, and the result returned is that of the wait.
        advanceSeconds(65);
        return settled;
    }

    // The order of the members matters. Each is built from ones above it: the state from the rig,
    // the spectrum switch from the state, the view model from the state, the switch and the update
    // checker, and the window from the view model. Destruction runs the other way, so the window
    // goes first and the rig last.
    broadcast::testing::Rig m_rig;
    std::unique_ptr<broadcast::BroadcasterState> m_state = m_rig.make(true);
    test::ScriptedTcpServer m_server;
    test::ScriptedTcpServer m_refusing;
    desktop::testing::NoUrlOpener m_opener;
    desktop::testing::FakeDesktopServices m_desktop;
    desktop::UpdateChecker m_updates{m_rig.settings, m_rig.clock, m_opener};
    SpectrumSwitch m_spectrum{m_state->spectrumAnalyzer()};
    MainWindowViewModel m_model{*m_state, m_spectrum, m_updates};
    MainWindow m_window{m_model};
};

// One picture of the main window. run() gives the window its size and shows it before it calls
// `prepare`, so the state is reached with the window on screen.
struct Shot
{
    const char* name;
    QSize size;
    /// Brings the scene to its state; false when the state could not be reached.
    std::function<bool(MainWindowScene&)> prepare;
};

// Each name is also the name of the PNG file, so it must be unique. run() builds a new scene for
// each entry, so entries can be added or moved without affecting one another.
const Shot kShots[] = {
    {"main-idle",
     MainWindow::kIdealSize,
     [](MainWindowScene&) {
         return true;
     }},
    {"main-minimum-size",
     MainWindow::kMinimumSize,
     [](MainWindowScene&) {
         return true;
     }},
    {"main-live",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         return scene.goLive();
     }},
    {"main-reconnecting",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         return scene.goLive() && scene.loseServer();
     }},
    // The whole column at once, to review every section together.
    {"main-live-whole-column",
     {MainWindow::kIdealSize.width(), 1700},
     [](MainWindowScene& scene) {
         if (!scene.goLive()) {
             return false;
         }
         // Recording is started only once the broadcast is up, and the shot counts as reached only
         // if the controller confirms that it records.
         scene.state().startRecording();
         return scene.state().isRecording();
     }},
    {"main-refused-destination",
     {MainWindow::kIdealSize.width(), 1700},
     [](MainWindowScene& scene) {
         return scene.goLiveWithARefusal();
     }},
    {"main-network-lost",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         if (!scene.goLive()) {
             return false;
         }
         scene.loseNetwork();
         return true;
     }},
    {"main-error-banner",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         // Put straight into the controller, with no connection attempted, so the text is the same
         // on every run.
         scene.state().surfaceError(
             u"Failed to connect to Studio A: Connection refused. The server may be down or the "
             "address may be wrong."_s,
             BroadcasterErrorSeverity::error,
             u"Connection"_s);
         return true;
     }},
    {"main-critical-banner",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         scene.state().surfaceError(u"All servers failed to connect. Check your connection "
                                    "settings."_s,
                                    BroadcasterErrorSeverity::critical,
                                    u"Connection"_s);
         return true;
     }},
    {"main-all-banners",
     MainWindow::kIdealSize,
     [](MainWindowScene& scene) {
         if (!scene.goLive()) {
             return false;
         }
         // No audio reaches the capture: dead air after the detector's threshold.
         scene.advanceSeconds(12);
         // Added on top of the silence, so that the warning, the health message and the dead air
         // notice are all present together. Only the silence has to be confirmed below, as it
         // depends on the controller's detector while the other two are set directly.
         scene.state().surfaceError(u"Low disk space: recording stopped"_s,
                                    BroadcasterErrorSeverity::warning,
                                    u"Recorder"_s);
         scene.state().setHealthWarningMessage(
             u"Your upload speed is too low for the current bitrate. Frames are being dropped; "
             "consider lowering the bitrate."_s);
         return scene.state().isSilenceDetected();
     }},
};

/// A view alone, as wide as the main window's column, on the window's background, showing the
/// given figures once it is on screen (a shown view first reads the controller's own).
struct ViewShot
{
    // `make` and `fill` are separate because the view has to be laid out and shown between them.
    const char* name;
    std::function<QWidget*(broadcast::BroadcasterState&)> make;
    std::function<void(QWidget*)> fill;
};

// Builds a table entry for one type of view while hiding that type behind QWidget. `View` is named
// by the caller and `Inputs` is deduced from the figures.
template <typename View, typename Inputs>
ViewShot showing(const char* name, Inputs inputs)
{
    return {name,
            [](broadcast::BroadcasterState& state) -> QWidget* { return new View(state); },
            [inputs](QWidget* widget) {
                // The cast holds because `make` in the same entry creates a `View`. The figures
                // are captured by copy, since the entry outlives this call. Of the branches below
                // only the one for this `View` is compiled, so a view needs no more than its own
                // method.
                auto* view = static_cast<View*>(widget);
                if constexpr (std::is_same_v<View, LevelMeterView>) {
                    view->showLevels(inputs);
                } else if constexpr (std::is_same_v<View, LoudnessMeterView>) {
                    view->showLoudness(inputs);
                } else {
                    view->showBands(inputs);
                }
            }};
}

/// A music-like spectrum: strong bass and low mids, falling off towards the top, with some ripple.
std::array<float, 64> loudSpectrum()
{
    std::array<float, 64> bands{};
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // Runs from 0 at the first band to 1 at the last: 63 / 63.
        const double x = double(i) / double(bands.size() - 1);
        // The first band is at -4. The square keeps the low bands nearly level and drops the top
        // by 46, and the ripple only ever lowers a band, by up to 6. The last band comes to about
        // -50.9, and no band falls below -56.
        bands[i] = float(-4.0 - 46.0 * x * x - 6.0 * std::abs(std::sin(double(i) * 0.9)));
    }
    return bands;
}

std::array<float, 64> silentSpectrum()
{
    std::array<float, 64> bands{};
    // Zeros would not do for silence: on this scale 0 lies above even the loudest band of
    // loudSpectrum(), which is -4.
    bands.fill(-80.0F);
    return bands;
}

// Built before main() runs, when there is no QApplication yet, so the entries may hold figures and
// functions but no widgets; `make` creates those later.
const ViewShot kViewShots[] = {
    showing<LevelMeterView>("levels-silence", LevelMeterInputs{}),
    showing<LevelMeterView>("levels-speech", LevelMeterInputs{-20.4F, -22.1F, -9.3F, -11.8F}),
    showing<LevelMeterView>("levels-clipping", LevelMeterInputs{0.6F, -1.2F, 0.0F, -0.4F}),
    showing<LoudnessMeterView>("loudness-silence", LoudnessMeterInputs{}),
    showing<LoudnessMeterView>("loudness-on-target",
                               LoudnessMeterInputs{-15.2F, -16.4F, -16.1F, 5.2F, true}),
    showing<LoudnessMeterView>("loudness-too-loud",
                               LoudnessMeterInputs{-6.3F, -8.9F, -11.2F, 9.8F, false}),
    showing<SpectrumView>("spectrum-silence", silentSpectrum()),
    showing<SpectrumView>("spectrum-loud", loudSpectrum()),
};

/// The health panel over a health model and network of its own, brought to a tier by a history
/// of samples.
struct HealthShot
{
    // Unlike a ViewShot, the state is prepared before the view exists, so the panel is built over
    // a model that already has its history.
    const char* name;
    std::function<void(streaming::StreamHealthModel&,
                       streaming::testing::FakeNetworkPathSource&,
                       test::ManualClock&)>
        prepare;
};

using Kind = model::ConnectionStatus::Kind;

void record(streaming::StreamHealthModel& health,
            test::ManualClock& clock,
            int bitrate,
            double bufferFill,
            const QString& network)
{
    // An eighth of the bitrate is the same rate in bytes: 16,000 for 128,000.
    health.recordSample(bitrate, bitrate / 8, bufferFill, network);
    // Moving the clock after each sample spaces them a second apart, so the number of calls is
    // also the length of the history in seconds.
    clock.advance(std::chrono::seconds(1));
}

// The first entry leaves the model as it was constructed, with no samples and no network report.
// The others set the network and the grading inputs first and then record their samples in order
// of time.
const HealthShot kHealthShots[] = {
    {"health-unknown",
     [](auto&, auto&, auto&) {
     }},
    {"health-excellent",
     [](auto& health, auto& path, auto& clock) {
         path.deliver({true, streaming::InterfaceType::wiredEthernet});
         health.setGradingInputs({{Kind::connected}, 0.0});
         for (int i = 0; i < 125; ++i) {
             // Two sine waves of different pace make a steady but uneven line. They add at most
             // 2,500 + 1,200, so the bitrate stays between 124,300 and 131,700 over 125 seconds.
             record(health,
                    clock,
                    128'000 +
                        int(std::lround(2500.0 * std::sin(i * 0.45) + 1200.0 * std::sin(i * 1.7))),
                    0.12,
                    u"Ethernet"_s);
         }
     }},
    {"health-fair",
     [](auto& health, auto& path, auto& clock) {
         path.deliver({true, streaming::InterfaceType::wifi});
         health.setGradingInputs({{Kind::connected, Kind::reconnecting}, 0.0});
         for (int i = 0; i < 25; ++i) {
             // Fifteen seconds between 128,000 and 131,000, then ten seconds between 70,000 and
             // 88,000, so the drop lies inside the history shown.
             record(health,
                    clock,
                    i < 15 ? 128'000 + (i % 3) * 1500 : 70'000 + (i % 4) * 6000,
                    0.45,
                    u"Wi-Fi"_s);
         }
         health.setDroppedFrames(960);
     }},
    {"health-poor",
     [](auto& health, auto& path, auto& clock) {
         path.deliver({false, std::nullopt});
         health.setGradingInputs({{Kind::error}, 0.0});
         for (int i = 0; i < 60; ++i) {
             // Normal for 30 seconds, then a fall from 40,000 at i = 30 to 4,000 at i = 39, then 0
             // for the last 20. The buffer fill jumps from 0.2 to 0.97 at the moment the fall
             // begins.
             const int bitrate =
                 i < 30 ? 128'000 + (i % 4) * 1000 : (i < 40 ? 40'000 - (i - 30) * 4000 : 0);
             record(health, clock, bitrate, i < 30 ? 0.2 : 0.97, u"No Connection"_s);
         }
         health.setDroppedFrames(14'400);
     }},
};

// With the inset on both sides the view itself gets 480 - 2 * 16 = 448 pixels.
constexpr int kColumnWidth = 480;
constexpr int kColumnInset = 16;

// Takes every picture and goes on after a failure, so that one run reports all of them. Only a
// directory that cannot be made ends it early. The result is the exit status of the program.
int run(const QString& directory)
{
    if (!QDir().mkpath(directory)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(directory));
        return 1;
    }
    int failures = 0;
    for (const Shot& shot : kShots) {
        const QString name = QString::fromLatin1(shot.name);
        MainWindowScene scene;
        scene.window().resize(shot.size);
        scene.window().show();
        // The picture is taken even if the state was not reached, which helps to see how far it
        // got; such a shot can count as two failures.
        if (!shot.prepare(scene)) {
            std::fprintf(stderr, "%s: the state was not reached\n", shot.name);
            ++failures;
        }
        if (!saveChecked(scene.window(), directory, name)) {
            ++failures;
        }
        // Ends the broadcast before the scene is torn down.
        scene.stop();
    }
    // This one scene serves the rest of the function: its window for the about box, its controller
    // for the single views and for the warning over the summary.
    MainWindowScene scene;
    {
        scene.window().resize(MainWindow::kIdealSize);
        scene.window().show();
        // Goes through the menu's own action, so the box opens as it does for a user.
        scene.window().menuAction(MenuCommand::about)->trigger();
        test::processPendingEvents();
        QDialog* about = scene.window().aboutBox();
        if (about == nullptr || !saveChecked(*about, directory, u"about-box"_s)) {
            ++failures;
        }
        if (about != nullptr) {
            about->accept();
        }
        scene.window().hide();
    }
    for (const ViewShot& shot : kViewShots) {
        QWidget host;
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(kColumnInset, kColumnInset, kColumnInset, kColumnInset);
        // The layout takes the view over as a child of `host`, which deletes it at the end of each
        // round.
        QWidget* view = shot.make(scene.state());
        layout->addWidget(view);
        host.setFixedWidth(kColumnWidth);
        host.show();
        test::processPendingEvents();
        shot.fill(view);
        if (!saveChecked(host, directory, QString::fromLatin1(shot.name))) {
            ++failures;
        }
    }
    {
        // The sheet after an hour on air, with its recording.
        broadcast::StreamSummary summary;
        summary.totalDuration = 3600;
        summary.connectedDuration = 3582;
        summary.peakListeners = 42;
        summary.averageBitrate = 127999.6;
        summary.droppedFrames = 3;
        summary.integratedLoudness = -16.04F;
        summary.codec = u"Opus (Ogg)"_s;
        summary.destinationCount = 2;
        // Only a path for the sheet to show; no such file is created here.
        summary.recordingURL =
            QUrl::fromLocalFile(u"/home/dj/Music/ZelvorBroadcaster/Recording_1.wav"_s);
        desktop::testing::FakeDesktopServices desktop;
        StreamSummaryView sheet(summary, desktop);
        sheet.show();
        if (!saveChecked(sheet, directory, u"summary-one-hour"_s)) {
            ++failures;
        }

        // "Show Recording in File Manager" on a desktop whose file manager fails: the warning
        // over the sheet, as the main window puts it there.
        QWidget window;
        window.resize(660, 720);
        window.show();
        const ErrorBannerOverlays overlays(
            scene.state(), window, ErrorBannerOverlays::Window::sheetsOnly);
        auto* over = new QDialog(&window);
        // close() below disposes of the dialog, so `over` must not be used after it.
        over->setAttribute(Qt::WA_DeleteOnClose);
        over->setWindowModality(Qt::WindowModal);
        auto* column = new QVBoxLayout(over);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(new StreamSummaryView(summary, desktop, over));
        openSheet(*over);
        test::processPendingEvents();
        // Raised once the sheet is open, as the overlays here cover sheets only and not the window
        // itself.
        scene.state().surfaceError(
            desktop::ReportingUrlOpener::failureMessage(QUrl::fromLocalFile(QDir::tempPath()),
                                                        desktop::UrlOpener::Result::programFailed),
            broadcast::BroadcasterErrorSeverity::warning,
            u"System"_s);
        test::processPendingEvents();
        if (!saveChecked(*over, directory, u"summary-warning"_s)) {
            ++failures;
        }
        scene.state().dismissError();
        over->close();
        test::processPendingEvents();
    }
    for (const HealthShot& shot : kHealthShots) {
        // The order counts: the health model refers to the clock and the monitor to the path
        // source, so each must outlive its user. The monitor also has to exist before `prepare`
        // delivers a path, or it could miss the report.
        test::ManualClock clock;
        streaming::StreamHealthModel health(clock);
        streaming::testing::FakeNetworkPathSource path;
        streaming::NetworkMonitor network(path);
        shot.prepare(health, path, clock);
        QWidget host;
        host.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(kColumnInset, kColumnInset, kColumnInset, kColumnInset);
        layout->addWidget(new StreamHealthView(health, network));
        host.setFixedWidth(kColumnWidth);
        host.show();
        test::processPendingEvents();
        if (!saveChecked(host, directory, QString::fromLatin1(shot.name))) {
            ++failures;
        }
    }
    failures += renderSettingsShots(directory);
    failures += renderTrayShots(directory);
    failures += renderUpdateShots(directory);
    failures += renderRecordingsShots(directory);
    failures += renderWizardShots(directory);
    // The count itself would not do as an exit status, which keeps only eight bits on Unix: 256
    // failures would read as success.
    return failures == 0 ? 0 : 1;
}

} // namespace
} // namespace zelvor::ui

// Exit status: 0 when every picture was made, 1 when something failed, 2 for wrong usage, 77 for a
// skipped run.
int main(int argc, char** argv)
{
    // Run by the tests on the peers' X server: without one, skip (77) unless CI must have it.
    if (qgetenv("QT_QPA_PLATFORM") == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Decided before QApplication is constructed, because with the xcb platform and no display
        // its constructor ends the process, and the status could no longer be chosen here. Other
        // platforms, such as offscreen, do not come this way.
        const bool ci = qgetenv("CI") == "true";
        std::fprintf(stderr,
                     "no X server%s; run scripts/test.sh to start the test peers\n",
                     ci ? ", but CI must start every test peer" : "");
        return ci ? 1 : 77;
    }
    QApplication app(argc, argv);
    // Checked after QApplication has taken its own options, such as -platform, out of argc and
    // argv, so that only the directory is left to count.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    // Style and font have to be set before the first widget is made, so that every picture gets
    // them.
    zelvor::ui::prepareScreenshotApplication(app);
    return zelvor::ui::run(QString::fromLocal8Bit(argv[1]));
}
