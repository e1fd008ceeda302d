#include "ui/shell/tray_icon.h"

#include "broadcast/broadcaster_state.h"
#include "ui/tray/menu_bar_view.h"
#include "ui/tray/tray_menu.h"
#include "ui/view_models/menu_bar_panel_presentation.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace zelvor::ui {

using namespace Qt::StringLiterals;

namespace {

/// An antenna sending waves, drawn in `size` pixels; struck through while off air.
QPixmap antenna(int size, bool onAir)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 22.0;
    QPen pen(QColor(0x20, 0x20, 0x20));
    pen.setWidthF(1.6 * unit);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF top(11 * unit, 9 * unit);
    painter.drawLine(top, QPointF(11 * unit, 20 * unit));
    painter.setBrush(pen.color());
    painter.drawEllipse(top, 1.8 * unit, 1.8 * unit);
    painter.setBrush(Qt::NoBrush);
    for (const double radius : {4.5, 8.0}) {
        const QRectF arc(
            top.x() - radius * unit, top.y() - radius * unit, 2 * radius * unit, 2 * radius * unit);
        painter.drawArc(arc, -45 * 16, 90 * 16);
        painter.drawArc(arc, 135 * 16, 90 * 16);
    }
    if (!onAir) {
        painter.drawLine(QPointF(3 * unit, 3 * unit), QPointF(19 * unit, 19 * unit));
    }
    return pixmap;
}

} // namespace

TrayIcon::TrayIcon(broadcast::BroadcasterState& state, QObject* parent)
    : QObject(parent), m_state(state), m_model(std::make_unique<MenuBarPanelViewModel>(state)),
      m_panel(std::make_unique<MenuBarView>(*m_model)),
      m_menu(std::make_unique<TrayMenu>(*m_model)), m_icon(std::make_unique<QSystemTrayIcon>())
{
    // The click on the icon that closes the open panel must not reach the icon again, where it
    // would open the panel anew.
    m_panel->setAttribute(Qt::WA_NoMouseReplay);
    m_icon->setContextMenu(m_menu.get());
    connect(&m_state, &broadcast::BroadcasterState::isStreamingChanged, this, &TrayIcon::update);
    connect(m_icon.get(),
            &QSystemTrayIcon::activated,
            this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A double click arrives as a click first; the context menu is the tray's own.
                if (reason == QSystemTrayIcon::Trigger) {
                    togglePanel();
                }
            });
    connect(m_model.get(),
            &MenuBarPanelViewModel::mainWindowRequested,
            this,
            &TrayIcon::openMainWindowRequested);
    connect(m_model.get(), &MenuBarPanelViewModel::quitRequested, this, &TrayIcon::quitRequested);
    update();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setVisible(bool visible)
{
    // On X11 a visible icon waits for a tray to appear; elsewhere only a tray that is there now
    // can take it.
    const bool canWait = QGuiApplication::platformName() == u"xcb"_s;
    m_icon->setVisible(visible && (canWait || isAvailable()));
}

bool TrayIcon::isVisible() const
{
    return m_icon->isVisible() && isAvailable();
}

void TrayIcon::togglePanel()
{
    if (m_panel->isVisible()) {
        m_panel->close();
        return;
    }
    m_panel->popUp(m_icon->geometry());
}

QIcon TrayIcon::icon(bool isStreaming)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(antenna(size, isStreaming));
    }
    return icon;
}

void TrayIcon::update()
{
    m_icon->setIcon(icon(m_state.isStreaming()));
    m_icon->setToolTip(m_state.isStreaming() ? u"Zelvor Broadcaster \u2014 live"_s
                                             : u"Zelvor Broadcaster"_s);
}

} // namespace zelvor::ui
