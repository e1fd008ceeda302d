#include "ui/shell/zelvor_broadcaster_app.h"

#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "account/session_secret_store.h"
#include "audio/stream_recorder.h"
#include "common/job_pool.h"
#include "desktop/auth_callback_url.h"
#include "desktop/crash_reporter.h"
#include "desktop/desktop_services.h"
#include "desktop/quit_wait.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/system_services.h"
#include "desktop/token_refresher.h"
#include "desktop/update_checker.h"
#include "desktop/url_opener.h"
#include "streaming/icecast_client.h"
#include "ui/diagnostics/crash_log_section_view.h"
#include "ui/help/help_view.h"
#include "ui/kit/opening_geometry.h"
#include "ui/kit/sheet.h"
#include "ui/kit/system_clipboard.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/section_views.h"
#include "ui/processing/audio_processor_view.h"
#include "ui/recordings/recording_history_view.h"
#include "ui/schedule/schedule_view.h"
#include "ui/settings/connection_settings_view.h"
#include "ui/settings/settings_window.h"
#include "ui/shell/broadcaster_application.h"
#include "ui/shell/error_banner_overlays.h"
#include "ui/shell/plain_windows.h"
#include "ui/shell/recording_mark.h"
#include "ui/shell/tray_icon.h"
#include "ui/updates/update_section_view.h"
#include "ui/updates/update_sheet_presenter.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"
#include "ui/wizard/onboarding_view.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto kUpdateCheckDelay = 2s;

} // namespace

ZelvorBroadcasterApp::ZelvorBroadcasterApp(desktop::SystemServices& services, QObject* parent)
    : QObject(parent), m_services(services), m_delegate(services.settings())
{
    m_state = std::make_unique<broadcast::BroadcasterState>(services.controllerDependencies());
    // Every folder and page the application opens goes through one opener, which warns when
    // the desktop has no program to open it.
    m_urlOpener = std::make_unique<desktop::ReportingUrlOpener>(
        std::make_unique<desktop::XdgUrlOpener>(), *m_state);
    m_auth = std::make_unique<account::AuthManager>(
        services.secrets(),
        services.clock(),
        account::IdentityProvider::fromSettings(services.settings()),
        [opener = m_urlOpener.get()](const QUrl& url) { opener->openUrl(url, {}); });
    m_showOnboarding =
        !services.settings().value(QString::fromLatin1(kHasCompletedOnboardingKey)).toBool();

    m_desktop = std::make_unique<desktop::SystemDesktopServices>(
        *m_urlOpener, std::make_unique<desktop::DBusFileManagerService>());
    m_jobs = std::make_unique<common::JobPool>();
    m_updateChecker = std::make_unique<desktop::UpdateChecker>(
        services.settings(), services.clock(), *m_urlOpener);
    m_updateCheckDelay.setSingleShot(true);
    m_updateCheckDelay.setInterval(kUpdateCheckDelay);
    connect(&m_updateCheckDelay, &QTimer::timeout, this, [this] {
        m_updateChecker->checkForUpdatesIfNeeded();
    });

    m_spectrum = std::make_unique<SpectrumSwitch>(m_state->spectrumAnalyzer());
    m_recordingMark = std::make_unique<RecordingMark>(*m_state);

    m_tokens = std::make_unique<desktop::TokenRefresher>(*m_auth, *m_state, services.clock());
    m_tokens->start();
    connect(m_auth.get(),
            &account::AuthManager::authStateChanged,
            m_tokens.get(),
            &desktop::TokenRefresher::copyStoredToken);
    // The sign-in's items come from the keyring whenever it answers, never waited for.
    connect(&services.secrets(),
            &account::SessionSecretStore::itemsRead,
            this,
            &ZelvorBroadcasterApp::restoreSignIn);

    m_windows.add(u"main"_s, [this] {
        auto* model = new MainWindowViewModel(*m_state, *m_spectrum, *m_updateChecker);
        auto* window = new MainWindow(*model);
        model->setParent(window);
        installSectionViews(*window, *model, *m_state, *m_spectrum, *m_desktop);
        // The window shows its banner itself; a sheet over it would hide it.
        new ErrorBannerOverlays(*m_state, *window, ErrorBannerOverlays::Window::sheetsOnly, window);
        connect(window, &MainWindow::shown, this, &ZelvorBroadcasterApp::onMainWindowShown);
        connect(window, &MainWindow::closed, this, &ZelvorBroadcasterApp::onMainWindowClosed);
        // The first-run wizard, as a sheet over the window once it is up, until it is dismissed.
        connect(
            window,
            &MainWindow::shown,
            this,
            [this, window] {
                if (!m_showOnboarding || window->findChild<OnboardingView*>(
                                             QString(), Qt::FindDirectChildrenOnly) != nullptr) {
                    return;
                }
                auto* wizard = new OnboardingView(*m_state, m_services.settings(), window);
                wizard->setAttribute(Qt::WA_DeleteOnClose);
                connect(wizard, &QDialog::finished, this, [this] {
                    m_showOnboarding = false;
                    // An update announced while the wizard was open comes after it.
                    m_updateSheets->hostShown();
                });
                openSheet(*wizard);
            },
            Qt::QueuedConnection);
        connect(model, &MainWindowViewModel::windowRequested, this, [this](const QString& id) {
            m_windows.show(id);
        });
        connect(model, &MainWindowViewModel::quitRequested, this, &ZelvorBroadcasterApp::quit);
        // The menus' keys act from every window of the application, as the menus' commands do.
        if (auto* application =
                qobject_cast<BroadcasterApplication*>(QCoreApplication::instance())) {
            application->shareCommandKeys(window->menuActions());
        }
        return window;
    });
    m_windows.add(u"recordings"_s, [this] {
        auto* view = new RecordingHistoryView(
            m_state->streamRecorder().recordingsDirectory(),
            *m_desktop,
            [this](RecordingHistoryViewModel::Job job) { m_jobs->start(std::move(job)); });
        // A file the recorder has open is marked, and can be neither deleted nor exported until
        // the writer has closed it.
        RecordingHistoryViewModel* model = &view->model();
        const auto followRecorder = [this, model] {
            model->setFilesBeingWritten(m_recordingMark->files());
        };
        followRecorder();
        connect(m_recordingMark.get(), &RecordingMark::filesChanged, model, followRecorder);
        // A warning this window causes (a file manager that cannot be started) shows here.
        new ErrorBannerOverlays(*m_state, *view, ErrorBannerOverlays::Window::coversWindow, view);
        return view;
    });
    m_windows.add(u"settings"_s, [this] { return makeSettingsWindow(); });
    m_windows.add(u"help"_s, [this] {
        auto* help = new HelpView(
            {m_state->makeZelvorOnlineDestination()->config().serverURL,
             folderForDisplay(m_state->streamRecorder().recordingsDirectory(), QDir::homePath())});
        help->setWindowTitle(u"Help"_s);
        setOpeningGeometry(*help, {560, 600});
        return help;
    });
    // The update sheet waits while the first-run wizard is open over the main window.
    m_updateSheets = std::make_unique<UpdateSheetPresenter>(*m_updateChecker, [this] {
        QWidget* main = m_windows.find(u"main"_s);
        const OnboardingView* wizard =
            main != nullptr
                ? main->findChild<OnboardingView*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
        const bool wizardOpen = wizard != nullptr && wizard->isVisible();
        return wizardOpen ? nullptr : main;
    });
    connect(m_updateSheets.get(),
            &UpdateSheetPresenter::quitRequested,
            this,
            &ZelvorBroadcasterApp::quit);

    m_tray = std::make_unique<TrayIcon>(*m_state);
    m_tray->setVisible(m_delegate.menuBarInserted());
    connect(m_tray.get(),
            &TrayIcon::openMainWindowRequested,
            this,
            &ZelvorBroadcasterApp::showMainWindow);
    connect(m_tray.get(), &TrayIcon::quitRequested, this, &ZelvorBroadcasterApp::quit);

    connect(
        qApp, &QGuiApplication::lastWindowClosed, this, &ZelvorBroadcasterApp::onLastWindowClosed);
    // Looked at once the stop has finished, its summary included.
    connect(m_state.get(),
            &broadcast::BroadcasterState::isStreamingChanged,
            this,
            &ZelvorBroadcasterApp::onStreamingChanged,
            Qt::QueuedConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_delegate.applicationWillTerminate();
    });
}

ZelvorBroadcasterApp::~ZelvorBroadcasterApp()
{
    m_quitWait.reset();
    m_tray.reset();
    m_spectrum.reset();
    m_recordingMark.reset();
    m_tokens.reset();
    m_updateSheets.reset();
    m_updateChecker.reset();
    m_desktop.reset();
    m_auth.reset();
    m_urlOpener.reset();
    m_state.reset();
}

void ZelvorBroadcasterApp::showMainWindow()
{
    m_windows.show(u"main"_s);
}

void ZelvorBroadcasterApp::handleLaunchMessage(const QString& message)
{
    showMainWindow();
    if (const auto url = desktop::authCallbackUrl(message)) {
        m_auth->handleAuthCallback(*url);
    }
}

void ZelvorBroadcasterApp::quit()
{
    if (m_quitWait) {
        return;
    }
    // The doors close first: nothing (the local API, the schedule, a key) starts a broadcast
    // that the end below would cut without its bounded end.
    m_state->closeForQuit();
    m_quitWait =
        std::make_unique<desktop::QuitWait>(m_services.clock(), m_services.keyring(), [this] {
            return streaming::IcecastClient::connectionsInUse() == 0 &&
                   !m_state->isEndingHostedStreams();
        });
    // An export in progress ends now, without its file, instead of keeping the process alive.
    m_jobs->stop();
    m_delegate.applicationWillTerminate();
    m_quitWait->start([this] {
        // From the event loop, which also ends a quit asked for before the loop ran.
        QTimer::singleShot(0, this, &ZelvorBroadcasterApp::endEventLoop);
    });
}

void ZelvorBroadcasterApp::endEventLoop()
{
    // Qt's own quit would ask each window to close and give up at the first that refuses (a
    // sheet the user must answer, which a closing wizard may just have opened): the windows are
    // hidden instead, while everything they show still exists, and the loop ends whatever is open.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        window->hide();
    }
    QCoreApplication::exit(0);
}

QWidget* ZelvorBroadcasterApp::makeSettingsWindow()
{
    auto* connection = new ConnectionSettingsView(*m_state, m_services.settings(), *m_auth);
    connection->setUpdatesSection(new UpdateSectionView(*m_updateChecker, m_services.clock()));
    connection->setDiagnosticsSection(new CrashLogSectionView(
        desktop::CrashReporter::shared(), *m_desktop, systemClipboard(), m_services.clock()));
    auto* processing = new AudioProcessorView(*m_state, m_services.settings());
    auto* window = new SettingsWindow(connection, processing, new ScheduleView(*m_state));
    connect(connection, &ConnectionSettingsView::closeRequested, window, &QWidget::close);
    connect(connection,
            &ConnectionSettingsView::keepInMenuBarChanged,
            m_tray.get(),
            &TrayIcon::setVisible);
    // A warning this window causes (a keyring that does not answer, a browser or file manager
    // that cannot be started) shows here, not in the main window behind it.
    new ErrorBannerOverlays(*m_state, *window, ErrorBannerOverlays::Window::coversWindow, window);
    return window;
}

void ZelvorBroadcasterApp::onMainWindowShown()
{
    m_delegate.setBroadcasterState(m_state.get());
    restoreSignIn();
    m_updateSheets->hostShown();
    m_updateCheckDelay.start();
}

void ZelvorBroadcasterApp::restoreSignIn()
{
    m_auth->loadAuthState();
    m_tokens->copyStoredToken();
}

void ZelvorBroadcasterApp::onMainWindowClosed()
{
    // A window closed within the 2 seconds still has its check, at once.
    if (m_updateCheckDelay.isActive()) {
        m_updateCheckDelay.stop();
        m_updateChecker->checkForUpdatesIfNeeded();
    }
}

void ZelvorBroadcasterApp::onStreamingChanged()
{
    if (m_state->isStreaming() || m_quitWait) {
        return;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The tray's panel and menu are popups, there only beside a tray icon.
    const bool windowShown = std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && window->windowType() != Qt::Popup &&
               window->windowType() != Qt::ToolTip;
    });
    switch (m_delegate.afterBroadcastEnded(TrayIcon::isAvailable(), windowShown)) {
    case desktop::AppDelegate::BroadcastEndAction::none:
        break;
    case desktop::AppDelegate::BroadcastEndAction::showMainWindow:
        showMainWindow();
        break;
    case desktop::AppDelegate::BroadcastEndAction::quit:
        quit();
        break;
    }
}

void ZelvorBroadcasterApp::onLastWindowClosed()
{
    if (m_delegate.shouldTerminateAfterLastWindowClosed(TrayIcon::isAvailable())) {
        quit();
    }
}

} // namespace zelvor::ui
