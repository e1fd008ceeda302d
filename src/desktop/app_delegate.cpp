/*
 * Samples the tray setting and the broadcaster's state at call time and passes them to static
 * functions that decide from their arguments alone. Both the last-window and the broadcast-end
 * decisions rest on lastWindowEndsApplication(). The broadcaster is held through a QPointer, so a
 * destroyed one reads as no model.
 */
#include "desktop/app_delegate.h"

#include "broadcast/broadcaster_state.h"
#include "common/settings_store.h"

#include <QTimer>

namespace zelvor::desktop {

AppDelegate::AppDelegate(common::SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(settings)
{}

void AppDelegate::setBroadcasterState(broadcast::BroadcasterState* state)
{
    m_state = state;
}

void AppDelegate::applicationWillTerminate()
{
    if (m_state && m_state->isStreaming()) {
        m_state->stopBroadcasting();
    }
}

bool AppDelegate::menuBarInserted() const
{
    const QVariant stored = m_settings.value(QString::fromLatin1(kMenuBarInsertedKey));
    // An invalid QVariant converts to false, so testing validity first makes an unset key count as
    // on.
    return !stored.isValid() || stored.toBool();
}

bool AppDelegate::shouldTerminateAfterLastWindowClosed(bool trayAvailable) const
{
    return lastWindowEndsApplication(
        !m_state.isNull(), menuBarInserted(), trayAvailable, m_state && m_state->isStreaming());
}

bool AppDelegate::lastWindowEndsApplication(bool hasModel,
                                            bool menuBarInserted,
                                            bool trayAvailable,
                                            bool isStreaming)
{
    if (!hasModel || isStreaming) {
        return false;
    }
    // With the switch on but no tray available, !(true && false) is true and the application ends.
    return !(menuBarInserted && trayAvailable);
}

AppDelegate::BroadcastEndAction AppDelegate::afterBroadcastEnded(bool trayAvailable,
                                                                 bool windowShown) const
{
    BroadcastEnd end;
    end.hasModel = !m_state.isNull();
    end.menuBarInserted = menuBarInserted();
    end.trayAvailable = trayAvailable;
    end.isStreaming = m_state && m_state->isStreaming();
    end.windowShown = windowShown;
    end.summaryWaiting =
        m_state && m_state->showStreamSummary() && m_state->lastStreamSummary().has_value();
    return broadcastEndAction(end);
}

AppDelegate::BroadcastEndAction AppDelegate::broadcastEndAction(const BroadcastEnd& end)
{
    // With a model but no window, tray or stream, this falls through to the summary check; a new
    // stream already running gives none.
    if (end.windowShown ||
        !lastWindowEndsApplication(
            end.hasModel, end.menuBarInserted, end.trayAvailable, end.isStreaming)) {
        return BroadcastEndAction::none;
    }
    return end.summaryWaiting ? BroadcastEndAction::showMainWindow : BroadcastEndAction::quit;
}

void AppDelegate::sessionDidResignActive()
{
    if (!m_state || !m_state->isStreaming()) {
        return;
    }
    QTimer::singleShot(0, this, [this] {
        // The broadcaster may be destroyed before this queued call runs, so the pointer is tested
        // again.
        if (m_state) {
            m_state->notifyUserSessionSwitched();
        }
    });
}

} // namespace zelvor::desktop
