#include "ui/shell/tray_icon.h"

#include "broadcast/broadcaster_state.h"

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
    : QObject(parent), m_state(state), m_icon(std::make_unique<QSystemTrayIcon>())
{
    connect(&m_state, &broadcast::BroadcasterState::isStreamingChanged, this, &TrayIcon::update);
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this] {
        Q_EMIT openMainWindowRequested();
    });
    update();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setVisible(bool visible)
{
    m_icon->setVisible(visible && isAvailable());
}

bool TrayIcon::isVisible() const
{
    return m_icon->isVisible();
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
