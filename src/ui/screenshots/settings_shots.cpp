#include "ui/screenshots/settings_shots.h"

#include "account/auth_manager.h"
#include "account/identity_provider.h"
#include "audio/audio_processor.h"
#include "broadcast/testing/controller_rig.h"
#include "common/app_identity.h"
#include "desktop/crash_reporter.h"
#include "desktop/testing/fake_desktop_services.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/diagnostics/crash_log_section_view.h"
#include "ui/kit/message_box.h"
#include "ui/kit/sheet.h"
#include "ui/kit/system_clipboard.h"
#include "ui/main_window/multi_app_select_sheet.h"
#include "ui/main_window/source_selector_view.h"
#include "ui/processing/audio_processor_view.h"
#include "ui/processing/save_preset_dialog.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/settings/account_view.h"
#include "ui/settings/connection_settings_view.h"
#include "ui/settings/settings_window.h"
#include "ui/shell/error_banner_overlays.h"
#include "ui/updates/update_section_view.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

constexpr int kTabWidth = 480;
constexpr int kColumnWidth = 480;
constexpr int kColumnInset = 16;

/// Signs `auth` in the way a start does: from a subject that an earlier sign-in left in the
/// keyring.
void restoreSignIn(broadcast::testing::Rig& rig, account::AuthManager& auth)
{
    (void)rig.secrets.set(u"3f2a9c1e-7b44-4d0a-9e55-0c1d2e3f4a5b"_s,
                          QString::fromLatin1(account::AuthManager::kSubAccount),
                          QString::fromLatin1(common::kApplicationId));
    auth.loadAuthState();
}

/// The connection tab over its own controller, with a local server standing in for Icecast.
class SettingsScene
{
public:
    SettingsScene()
    {
        m_server.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.1 100 Continue\r\n\r\n"));
        m_server.listen();
        m_refusing.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.0 401 Unauthorized\r\n\r\n"));
        m_refusing.listen();
        m_silent.setDefaultScript(test::ScriptedTcpServer::Script::silent());
        m_silent.listen();
    }

    broadcast::BroadcasterState& state() { return *m_state; }
    account::AuthManager& auth() { return m_auth; }
    common::SettingsStore& settings() { return m_rig.settings; }
    ConnectionSettingsView& view() { return *m_view; }
    quint16 serverPort() const { return m_server.port(); }
    quint16 refusingPort() const { return m_refusing.port(); }

    /// Two servers, the first one selected.
    void addTwoServers()
    {
        auto main = broadcast::testing::Rig::localDestination(m_server.port());
        main->setName(u"Main Server"_s);
        auto backup = broadcast::testing::Rig::localDestination(m_refusing.port());
        backup->setName(u"Backup Relay"_s);
        backup->setEnabled(false);
        m_state->setDestinations({main, backup});
    }

    void signIn() { restoreSignIn(m_rig, m_auth); }

    /// No server at all, not even the one a first start stores.
    void removeAllServers() { m_state->setDestinations({}); }

    /// One server that takes the connection and never answers.
    void addSilentServer()
    {
        auto server = broadcast::testing::Rig::localDestination(m_silent.port());
        server->setName(u"Main Server"_s);
        m_state->setDestinations({server});
    }

    /// Builds the tab once the scene is set, as the settings window does when it opens.
    ConnectionSettingsView& open()
    {
        m_view = std::make_unique<ConnectionSettingsView>(*m_state, m_rig.settings, m_auth);
        m_view->setUpdatesSection(new UpdateSectionView(m_updates, m_rig.clock));
        m_view->setDiagnosticsSection(
            new CrashLogSectionView(m_reports, m_desktop, systemClipboard(), m_rig.clock));
        m_view->setFixedWidth(kTabWidth);
        m_view->setAutoFillBackground(true);
        m_view->show();
        m_view->resize(kTabWidth, m_view->sizeHint().height());
        test::processPendingEvents();
        return *m_view;
    }

    /// Lets the layout settle to the tab's new content: as tall as it is at its width, wrapped
    /// lines included.
    void settle()
    {
        test::processPendingEvents();
        const int height = m_view->hasHeightForWidth() ? m_view->heightForWidth(kTabWidth)
                                                       : m_view->sizeHint().height();
        m_view->resize(kTabWidth, std::max(height, m_view->sizeHint().height()));
        test::processPendingEvents();
    }

private:
    broadcast::testing::Rig m_rig;
    std::unique_ptr<broadcast::BroadcasterState> m_state = m_rig.make(true);
    test::ScriptedTcpServer m_server;
    test::ScriptedTcpServer m_refusing;
    test::ScriptedTcpServer m_silent;
    account::AuthManager m_auth{m_rig.secrets,
                                m_rig.clock,
                                account::IdentityProvider::fromSettings(m_rig.settings),
                                [](const QUrl&) {
                                }};
    desktop::testing::NoUrlOpener m_opener;
    desktop::UpdateChecker m_updates{m_rig.settings, m_rig.clock, m_opener};
    desktop::CrashReporter m_reports{m_rig.dir.filePath(u"reports"_s), m_rig.clock};
    desktop::testing::FakeDesktopServices m_desktop;
    std::unique_ptr<ConnectionSettingsView> m_view;
};

struct SettingsShot
{
    const char* name;
    /// Brings the scene to its state; false when the state could not be reached.
    std::function<bool(SettingsScene&)> prepare;
};

bool testFinished(SettingsScene& scene)
{
    scene.view().model().testConnection();
    return test::processEventsUntil([&] { return scene.view().model().testResult().has_value(); });
}

const SettingsShot kSettingsShots[] = {
    {"settings-connection-empty",
     [](SettingsScene& scene) {
         scene.removeAllServers();
         scene.open();
         return scene.state().destinations().isEmpty();
     }},
    {"settings-connection-two-servers",
     [](SettingsScene& scene) {
         scene.addTwoServers();
         scene.open();
         return true;
     }},
    {"settings-connection-address-refused",
     [](SettingsScene& scene) {
         scene.addTwoServers();
         ConnectionSettingsViewModel& model = scene.open().model();
         // The longest reason there is, by the field and, from the test, in the test row.
         model.setServerURL(u"127.0.0.1/live"_s);
         model.testConnection();
         model.save();
         return model.presentation().serverFieldProblem.has_value();
     }},
    {"settings-connection-test-ok",
     [](SettingsScene& scene) {
         scene.addTwoServers();
         scene.open();
         return testFinished(scene) && scene.view().model().testResult()->isSuccess();
     }},
    {"settings-connection-testing",
     [](SettingsScene& scene) {
         scene.addSilentServer();
         scene.open();
         scene.view().model().testConnection();
         return test::processEventsUntil([&] { return scene.view().model().isTesting(); });
     }},
    {"settings-connection-test-refused",
     [](SettingsScene& scene) {
         scene.addTwoServers();
         scene.open();
         const QUuid backup = scene.state().destinations().at(1)->id();
         scene.view().model().selectDestination(backup);
         return testFinished(scene) && !scene.view().model().testResult()->isSuccess();
     }},
    {"settings-connection-signed-in-hosted",
     [](SettingsScene& scene) {
         scene.addTwoServers();
         scene.signIn();
         scene.open();
         scene.view().model().addHostedServer();
         // A custom codec and a bitrate the picker does not offer.
         scene.view().model().setContentType(model::StreamConfig::ContentType::mp3);
         return scene.state().destinations().size() == 3;
     }},
};

/// The account panel alone in each sign-in state.
struct AccountShot
{
    const char* name;
    std::function<void(account::AuthManager&, broadcast::testing::Rig&)> prepare;
};

const AccountShot kAccountShots[] = {
    {"account-signed-out",
     [](auto&, auto&) {
     }},
    {"account-signed-in",
     [](account::AuthManager& auth, broadcast::testing::Rig& rig) {
         restoreSignIn(rig, auth);
     }},
    {"account-failed",
     [](account::AuthManager& auth, broadcast::testing::Rig&) {
         auth.handleAuthCallback(QUrl(u"zelvorbroadcaster://auth/callback?code=abc"_s));
     }},
};

QWidget* inColumn(QWidget* view, QWidget& host)
{
    host.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(kColumnInset, kColumnInset, kColumnInset, kColumnInset);
    layout->addWidget(view);
    host.setFixedWidth(kColumnWidth);
    host.show();
    test::processPendingEvents();
    return view;
}

/// The processing tab in a state of its own, over its own controller.
struct ProcessingShot
{
    const char* name;
    /// Brings the tab to its state before it is shown.
    std::function<void(AudioProcessorView&, broadcast::BroadcasterState&)> prepare;
};

/// A loud tone through the processor, so that its activity readouts have something to show.
void driveProcessor(AudioProcessorView& view, broadcast::BroadcasterState& state)
{
    constexpr int kFrames = 4800;
    std::vector<float> tone(std::size_t{2} * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const auto sample = 0.98F * float(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        const std::size_t frame = 2 * static_cast<std::size_t>(i);
        tone[frame] = tone[frame + 1] = sample;
    }
    for (int n = 0; n < 20; ++n) {
        state.audioProcessor().process(tone, kFrames);
    }
    view.model().pollMetrics();
}

const ProcessingShot kProcessingShots[] = {
    // As a new installation opens the tab: the processor's start-up stages, which are no preset's.
    {"processing-opening",
     [](auto&, auto&) {
     }},
    {"processing-off",
     [](AudioProcessorView& view, broadcast::BroadcasterState&) {
         view.model().choosePreset(ProcessorPreset::off);
     }},
    {"processing-voice",
     [](AudioProcessorView& view, broadcast::BroadcasterState& state) {
         view.model().choosePreset(ProcessorPreset::voice);
         driveProcessor(view, state);
     }},
    {"processing-music",
     [](AudioProcessorView& view, broadcast::BroadcasterState& state) {
         view.model().choosePreset(ProcessorPreset::music);
         driveProcessor(view, state);
     }},
    {"processing-loud",
     [](AudioProcessorView& view, broadcast::BroadcasterState& state) {
         view.model().choosePreset(ProcessorPreset::loud);
         driveProcessor(view, state);
     }},
    {"processing-user-presets",
     [](AudioProcessorView& view, broadcast::BroadcasterState&) {
         AudioProcessorViewModel& model = view.model();
         model.choosePreset(ProcessorPreset::voice);
         model.setNewPresetName(u"Morning Talk"_s);
         model.saveCurrentAsPreset();
         model.choosePreset(ProcessorPreset::music);
         model.setStageEnabled(ProcessorSwitch::equaliser, true);
         model.setNewPresetName(u"Late Night Mix"_s);
         model.saveCurrentAsPreset();
     }},
};

/// A mix of the maker's own application and another one chosen: the picker shows each entry's
/// badges ("ZELVOR", "MIX"), the chosen mix's after its name, and again in its open list.
int renderSourceBadgeShots(const QString& directory)
{
    broadcast::testing::Rig rig;
    rig.addApplication(4, u"Zelvor Studio"_s, u"com.zelvor.studio"_s);
    auto state = rig.make(true);
    state->refreshAudioSources();
    MultiAppSelection selection(state->availableSources());
    for (const MultiAppRow& row : selection.rows()) {
        if (row.name == u"Zelvor Studio"_s || row.name == u"Radio"_s) {
            selection.setOn(row.pid, true);
        }
    }
    const std::optional<model::AudioSource> mix = selection.makeComposite();
    if (!mix) {
        std::fprintf(stderr, "source-selector-badges: the mix was not made\n");
        return 1;
    }
    applyConfirmedComposite(*state, *mix);
    int failures = 0;
    QWidget host;
    QWidget* selector = inColumn(new SourceSelectorView(*state), host);
    if (!saveChecked(host, directory, u"source-selector-badges"_s)) {
        ++failures;
    }
    auto* picker = selector->findChild<QComboBox*>();
    if (picker == nullptr) {
        return failures + 1;
    }
    picker->showPopup();
    test::processPendingEvents();
    if (!saveChecked(*picker->view()->window(), directory, u"source-selector-badges-menu"_s)) {
        ++failures;
    }
    picker->hidePopup();
    return failures;
}

/// The account panel after a sign-in whose token exchange failed with a long message: the
/// message is cut after its second line. The identity provider's address answers, but not in TLS.
int renderAccountFailureShot(const QString& directory)
{
    broadcast::testing::Rig rig;
    test::ScriptedTcpServer provider;
    test::ScriptedTcpServer::Script plainText;
    plainText.replyAfter = {};
    plainText.reply = {"HTTP/1.0 200 OK\r\n\r\nnot a TLS server"};
    plainText.then = test::ScriptedTcpServer::Script::Then::close;
    provider.setDefaultScript(plainText);
    provider.listen();
    account::IdentityProvider identity;
    identity.baseURL = QUrl(u"https://127.0.0.1:%1"_s.arg(provider.port()));
    identity.realm = u"zelvor"_s;
    QUrl signInPage;
    account::AuthManager auth(
        rig.secrets, rig.clock, identity, [&signInPage](const QUrl& url) { signInPage = url; });
    auth.startLogin();
    QUrlQuery answer;
    answer.addQueryItem(u"code"_s, u"abc"_s);
    answer.addQueryItem(u"state"_s,
                        QUrlQuery(signInPage).queryItemValue(u"state"_s, QUrl::FullyDecoded));
    QUrl callback(u"zelvorbroadcaster://auth/callback"_s);
    callback.setQuery(answer);
    auth.handleAuthCallback(callback);
    if (!test::processEventsUntil(
            [&] { return auth.authState().kind() == account::AuthState::Kind::failed; })) {
        std::fprintf(stderr, "account-failed-cut: the sign-in did not fail\n");
        return 1;
    }
    QWidget host;
    inColumn(new AccountView(auth), host);
    return saveChecked(host, directory, u"account-failed-cut"_s) ? 0 : 1;
}

} // namespace

int renderSettingsShots(const QString& directory)
{
    int failures = 0;
    for (const SettingsShot& shot : kSettingsShots) {
        SettingsScene scene;
        if (!shot.prepare(scene)) {
            std::fprintf(stderr, "%s: the state was not reached\n", shot.name);
            ++failures;
        }
        scene.settle();
        if (!saveChecked(scene.view(), directory, QString::fromLatin1(shot.name))) {
            ++failures;
        }
    }
    {
        // The question before a server is removed, over the tab.
        SettingsScene scene;
        scene.addTwoServers();
        scene.open().model().requestRemoval();
        test::processPendingEvents();
        QMessageBox* question = scene.view().removalConfirmation();
        if (question == nullptr ||
            !saveChecked(*question, directory, u"settings-remove-confirmation"_s)) {
            ++failures;
        }
    }
    {
        // The whole window at its opening size.
        SettingsScene scene;
        scene.addTwoServers();
        auto* connection =
            new ConnectionSettingsView(scene.state(), scene.settings(), scene.auth());
        SettingsWindow window(connection, new QWidget, new QWidget);
        window.show();
        test::processPendingEvents();
        if (!saveChecked(window, directory, u"settings-window"_s) ||
            !saveAtMinimumSize(window, directory, u"settings-window-minimum-size"_s)) {
            ++failures;
        }

        // A warning the window caused (a keyring that does not answer) in its own room at the
        // top, the tabs below it; then a question over the window while it shows.
        const ErrorBannerOverlays overlays(
            scene.state(), window, ErrorBannerOverlays::Window::coversWindow);
        scene.state().surfaceError(
            u"The stream keys could not be saved in the keyring. They are kept for this session only."_s,
            broadcast::BroadcasterErrorSeverity::warning,
            u"System"_s);
        test::processPendingEvents();
        if (!saveChecked(window, directory, u"settings-window-warning"_s)) {
            ++failures;
        }
        auto* box = new MessageBox(
            QMessageBox::Warning,
            u"Remove Server?"_s,
            u"Remove Server?"_s,
            u"\"Local\" and its stream key will be removed. This cannot be undone."_s,
            &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
        box->addButton(u"Remove"_s, QMessageBox::DestructiveRole);
        openSheet(*box);
        test::processPendingEvents();
        if (!saveChecked(*box, directory, u"message-box-warning"_s)) {
            ++failures;
        }
        box->close();
        scene.state().dismissError();
        test::processPendingEvents();
    }
    {
        // "Save" pressed at the foot of the page with an address that is refused: the page has
        // scrolled back up to the server field and its reason.
        SettingsScene scene;
        scene.addTwoServers();
        auto* connection =
            new ConnectionSettingsView(scene.state(), scene.settings(), scene.auth());
        SettingsWindow window(connection, new QWidget, new QWidget);
        window.show();
        test::processPendingEvents();
        auto* page = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
        if (page != nullptr) {
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
        }
        connection->model().setServerURL(u"http://127.0.0.1"_s);
        connection->model().save();
        test::processPendingEvents();
        if (page == nullptr || !connection->model().presentation().serverFieldProblem ||
            !saveChecked(window, directory, u"settings-window-address-refused"_s)) {
            ++failures;
        }
    }
    {
        // The whole window at its opening size on the "Audio Processing" tab as a new installation
        // opens it: shorter than the page, which scrolls.
        SettingsScene scene;
        SettingsWindow window(
            new QWidget, new AudioProcessorView(scene.state(), scene.settings()), new QWidget);
        window.tabs()->setCurrentIndex(1);
        window.show();
        test::processPendingEvents();
        if (!saveChecked(window, directory, u"settings-window-processing"_s)) {
            ++failures;
        }
    }
    for (const ProcessingShot& shot : kProcessingShots) {
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        AudioProcessorView view(*state, rig.settings);
        view.setAutoFillBackground(true);
        shot.prepare(view, *state);
        // Sized once shown: it reads its settings back as it appears, which changes what it
        // shows and so the room it needs.
        view.show();
        test::processPendingEvents();
        view.resize(view.sizeHint());
        if (!saveChecked(view, directory, QString::fromLatin1(shot.name))) {
            ++failures;
        }
        if (std::string_view(shot.name) == "processing-user-presets") {
            // The dialog that names a new preset, over the tab.
            const auto buttons = view.findChildren<QToolButton*>();
            for (QToolButton* button : buttons) {
                if (button->text() == u"Save Current\u2026"_s) {
                    button->click();
                }
            }
            test::processPendingEvents();
            auto* dialog = view.findChild<SavePresetDialog*>();
            if (dialog == nullptr) {
                ++failures;
                continue;
            }
            dialog->nameField()->setText(u"Evening Show"_s);
            view.model().setNewPresetName(u"Evening Show"_s);
            test::processPendingEvents();
            if (!saveChecked(*dialog, directory, u"processing-save-dialog"_s)) {
                ++failures;
            }
        }
    }
    for (const AccountShot& shot : kAccountShots) {
        broadcast::testing::Rig rig;
        account::AuthManager auth(rig.secrets,
                                  rig.clock,
                                  account::IdentityProvider::fromSettings(rig.settings),
                                  [](const QUrl&) {});
        shot.prepare(auth, rig);
        QWidget host;
        inColumn(new AccountView(auth), host);
        if (!saveChecked(host, directory, QString::fromLatin1(shot.name))) {
            ++failures;
        }
    }
    {
        // The source card with an application chosen, and the mix sheet over it.
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        state->refreshAudioSources();
        state->setSelectedSource(state->availableSources().value(1));
        QWidget host;
        auto* selector =
            static_cast<SourceSelectorView*>(inColumn(new SourceSelectorView(*state), host));
        if (!saveChecked(host, directory, u"source-selector-application"_s)) {
            ++failures;
        }
        selector->openMultiAppSheet();
        test::processPendingEvents();
        MultiAppSelectSheet* sheet = selector->multiAppSheet();
        if (sheet == nullptr || !saveChecked(*sheet, directory, u"multi-app-sheet"_s)) {
            ++failures;
        }
        // Two applications chosen: "Create Mix" can be pressed.
        if (sheet != nullptr) {
            for (const MultiAppRow& row : sheet->selection().rows().mid(0, 2)) {
                sheet->setApplicationOn(row.pid, true);
            }
            test::processPendingEvents();
            if (!saveChecked(*sheet, directory, u"multi-app-sheet-ready"_s)) {
                ++failures;
            }
        }
    }
    failures += renderSourceBadgeShots(directory);
    failures += renderAccountFailureShot(directory);
    return failures;
}

} // namespace zelvor::ui
