#include "ui/screenshots/tray_shots.h"

#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/screenshots/screenshot_output.h"
#include "ui/tray/menu_bar_view.h"
#include "ui/tray/tray_menu.h"
#include "ui/view_models/menu_bar_panel_presentation.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = model::ConnectionStatus::Kind;

std::shared_ptr<model::ServerDestination> named(quint16 port, const QString& name)
{
    auto destination = broadcast::testing::Rig::localDestination(port);
    destination->setName(name);
    return destination;
}

/// The panel and the menu as they show the state of `model`.
int renderPanelAndMenu(MenuBarPanelViewModel& model,
                       const QString& directory,
                       const QString& panelName,
                       const QString& menuName,
                       const std::function<void()>& beforeSaving = {})
{
    int failures = 0;
    MenuBarView panel(model);
    panel.show();
    test::processPendingEvents();
    if (beforeSaving) {
        beforeSaving();
    }
    if (!saveChecked(panel, directory, panelName)) {
        ++failures;
    }
    panel.hide();
    TrayMenu menu(model);
    menu.popup(QPoint(40, 40));
    test::processPendingEvents();
    if (!saveChecked(menu, directory, menuName)) {
        ++failures;
    }
    menu.hide();
    return failures;
}

} // namespace

int renderTrayShots(const QString& directory)
{
    int failures = 0;
    {
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        state->setDestinations({named(1, u"Main Server"_s)});
        state->setSelectedSource(model::AudioSource::systemWide());
        MenuBarPanelViewModel model(*state);
        failures += renderPanelAndMenu(model, directory, u"tray-idle"_s, u"tray-menu-idle"_s);
    }
    {
        // Live to two servers, a minute in, while one of them has dropped the stream.
        broadcast::testing::Rig rig;
        auto state = rig.make(true);
        test::ScriptedTcpServer main;
        test::ScriptedTcpServer backup;
        for (test::ScriptedTcpServer* server : {&main, &backup}) {
            server->setDefaultScript(
                test::ScriptedTcpServer::Script::answer("HTTP/1.0 200 OK\r\n\r\n"));
            server->listen();
        }
        auto first = named(main.port(), u"Main Server"_s);
        auto second = named(backup.port(), u"Backup Relay"_s);
        state->setDestinations({first, second});
        state->setSelectedSource(model::AudioSource::systemWide());
        MenuBarPanelViewModel model(*state);
        state->startBroadcasting();
        const auto bothConnected = [&] {
            return first->connectionStatus().kind == Kind::connected &&
                   second->connectionStatus().kind == Kind::connected;
        };
        bool reached = test::processEventsUntil(bothConnected);
        for (int i = 0; i < 65; ++i) {
            rig.clock.advance(1s);
            test::processPendingEvents();
        }
        state->updateMetadata({u"Night Drive (Extended Mix)"_s, u"Kai Moreno"_s, {}, {}});
        backup.setDefaultScript(test::ScriptedTcpServer::Script::closeAtOnce());
        for (int i = 0; i < backup.connectionCount(); ++i) {
            backup.close(i);
        }
        // A connection the stall check probed may be waiting to reconnect on the manual clock: let
        // it run, a second at a time, until the main server is back and the backup is retrying.
        const auto mainUpBackupRetrying = [&] {
            return second->connectionStatus().kind == Kind::reconnecting &&
                   first->connectionStatus().kind == Kind::connected;
        };
        for (int i = 0; i < 30 && reached && !mainUpBackupRetrying(); ++i) {
            test::processEventsUntil(mainUpBackupRetrying, 500ms);
            if (!mainUpBackupRetrying()) {
                rig.clock.advance(1s);
            }
        }
        reached = reached && mainUpBackupRetrying();
        if (!reached) {
            std::fprintf(stderr, "tray-live: the state was not reached\n");
            ++failures;
        }
        failures += renderPanelAndMenu(model, directory, u"tray-live"_s, u"tray-menu-live"_s, [&] {
            // Some tone, so that the meters show a level. The capture measures it on a thread
            // of its own: each meter tick waits a moment for it, and the clock always moves the
            // same way, so the picture does not depend on the machine's speed.
            const auto levelShown = [&] {
                return model.presentation().meters[0].readout != u"-inf"_s;
            };
            for (int i = 0; i < 10; ++i) {
                rig.playTone(3);
                test::processEventsUntil(levelShown, 50ms);
                rig.clock.advance(70ms);
                test::processPendingEvents();
            }
            if (!levelShown()) {
                std::fprintf(stderr, "tray-live: the meters show no level\n");
                ++failures;
            }
        });
        state->stopBroadcasting();
    }
    return failures;
}

} // namespace zelvor::ui
