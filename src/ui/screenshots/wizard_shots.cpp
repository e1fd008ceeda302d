#include "ui/screenshots/wizard_shots.h"

#include "broadcast/testing/controller_rig.h"
#include "common/keyring_session.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/help/help_view.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/wizard/onboarding_view.h"

#include <chrono>
#include <cstdio>

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

int renderWizardShots(const QString& directory)
{
    int failures = 0;
    const auto save = [&](QWidget& widget, const QString& name) {
        test::processPendingEvents();
        if (!saveChecked(widget, directory, name)) {
            ++failures;
        }
    };
    {
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        test::ScriptedTcpServer server;
        server.setDefaultScript(
            test::ScriptedTcpServer::Script::answer("HTTP/1.1 100 Continue\r\n\r\n"));
        server.listen();
        OnboardingView wizard(*state, rig.settings);
        wizard.show();
        save(wizard, u"wizard-welcome"_s);

        OnboardingViewModel& model = wizard.model();
        model.next();
        model.setServerURL(u"127.0.0.1"_s);
        model.setPort(QString::number(server.port()));
        model.setStreamKey(u"hackme"_s);
        model.testConnection();
        if (!test::processEventsUntil([&] { return !model.isTesting(); }, 10s)) {
            std::fprintf(stderr, "wizard-server: the test did not end\n");
            ++failures;
        }
        save(wizard, u"wizard-server"_s);

        // "Next" with an address that is no host name: still on this step, the reason by the
        // field and, from the connection test, in the test row (the longest reason there is).
        model.setServerURL(u"127.0.0.1/live"_s);
        model.testConnection();
        model.next();
        save(wizard, u"wizard-server-address-refused"_s);
        model.setServerURL(u"127.0.0.1"_s);
        model.testConnection();
        if (!test::processEventsUntil([&] { return !model.isTesting(); }, 10s)) {
            std::fprintf(stderr, "wizard-server: the second test did not end\n");
            ++failures;
        }

        // The keyring's one warning at a first start (it did not answer), saved as it shows.
        const auto saveWithKeyringWarning = [&](const QString& name) {
            common::SecretStoreError timedOut;
            timedOut.code = common::SecretStoreError::kTimedOut;
            state->surfaceError(common::KeyringSession::warningText(timedOut),
                                broadcast::BroadcasterErrorSeverity::warning,
                                u"System"_s);
            save(wizard, name);
            state->dismissError();
        };
        // While the server's address is typed: below the fields.
        saveWithKeyringWarning(u"wizard-server-keyring-warning"_s);

        model.next();
        model.refreshSources();
        model.selectSource(state->availableSources().at(1));
        save(wizard, u"wizard-source"_s);

        // Over the wizard that covers the window.
        saveWithKeyringWarning(u"wizard-keyring-warning"_s);

        model.next();
        save(wizard, u"wizard-quality"_s);
    }
    {
        HelpView help({u"stream.zelvor.com"_s, u"~/Music/ZelvorBroadcaster"_s});
        help.resize(560, 600);
        help.show();
        save(help, u"help-window"_s);
        if (!saveAtMinimumSize(help, directory, u"help-window-minimum-size"_s)) {
            ++failures;
        }
    }
    return failures;
}

} // namespace zelvor::ui
