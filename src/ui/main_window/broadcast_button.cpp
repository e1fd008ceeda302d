/*
 * Draws and operates a wide push button whose texts, symbol and fill colour come from a
 * presentation object. setPresentation() stores it, hands the enabled state, tooltip and
 * accessible texts to Qt, then asks for a new layout and a repaint. sizeHint() and paintEvent()
 * both start from metrics() and the stored title and badge, so the room asked for matches what is
 * drawn; a change to how one of them adds up the widths must be made in the other too.
 */
#include "ui/main_window/broadcast_button.h"

#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace zelvor::ui {
namespace {

using Role = Theme::FontRole;

constexpr int kBadgeInsetRight = 12;
constexpr int kBadgeInsetBottom = 6;
constexpr qreal kBadgeOpacity = 0.6;
constexpr qreal kDisabledOpacity = 0.45;
constexpr qreal kFocusOpacity = 0.8;
/// How much darker the fill is while pressed, in QColor::darker's percent.
constexpr int kPressedDarkening = 115;

} // namespace

BroadcastButton::BroadcastButton(Size size, QWidget* parent) : QAbstractButton(parent), m_size(size)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The values follow the field order of Metrics, so the two numbers after the symbol size are
// paddingX and then paddingY: the compact size has 6 across and 8 down. The symbol's size is a
// font's line height, so it grows with the theme's fonts.
BroadcastButton::Metrics BroadcastButton::metrics() const
{
    if (m_size == Size::compact) {
        return {Theme::font(Role::callout, QFont::Medium),
                QFontMetrics(Theme::font(Role::body)).height(),
                6,
                8,
                6,
                8.0,
                2.5,
                1.5};
    }
    return {Theme::font(Role::title3, QFont::DemiBold),
            QFontMetrics(Theme::font(Role::title2)).height(),
            16,
            14,
            10,
            10.0,
            3.0,
            2.0};
}

void BroadcastButton::setPresentation(const BroadcastButtonPresentation& button)
{
    // An equal presentation is dropped, so repeated calls with unchanged state cost neither a
    // layout pass nor a repaint.
    if (button == m_button) {
        return;
    }
    m_button = button;
    setEnabled(button.enabled);
    setToolTip(button.help);
    setAccessibleName(button.accessibleLabel);
    setAccessibleDescription(button.accessibleHint);
    // The title and the badge both enter sizeHint(), so the layout has to ask for it again when
    // they change.
    updateGeometry();
    update();
}

QSize BroadcastButton::sizeHint() const
{
    const Metrics m = metrics();
    const QFontMetrics title(m.title);
    const int content = m.symbolSize + m.spacing + title.horizontalAdvance(m_button.title);
    // Room for the key badge on both sides keeps the centred content clear of it.
    const int badgeRoom =
        m_button.shortcutBadge.isEmpty()
            ? 0
            : QFontMetrics(Theme::font(Role::caption2)).horizontalAdvance(m_button.shortcutBadge) +
                  kBadgeInsetRight;
    const int height = std::max(m.symbolSize, title.height()) + 2 * m.paddingY;
    // With a 24 px symbol, 10 px spacing and a 100 px title, the content is 134. A 20 px badge
    // needs 20 + 12 = 32 on each side, giving 134 + 64 + 20 = 218. The content then ends at 176
    // and the badge starts at 186, one spacing apart.
    return {content + 2 * std::max(badgeRoom, m.paddingX) + 2 * m.spacing, height};
}

QSize BroadcastButton::minimumSizeHint() const
{
    return sizeHint();
}

void BroadcastButton::keyPressEvent(QKeyEvent* event)
{
    // Return presses it too, as it does a push button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (isEnabled()) {
            click();
        }
        // Returning here leaves the event accepted, so the key does not travel on to a parent,
        // such as a dialog with a default button.
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void BroadcastButton::paintEvent(QPaintEvent* /*event*/)
{
    const Metrics m = metrics();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        // Painter opacity multiplies with the alpha of each later colour, so it must be set before
        // the first drawing call.
        painter.setOpacity(kDisabledOpacity);
    }
    // The fill keeps its colour when disabled (the whole button is dimmed instead), so it is
    // taken from the active colours.
    QPalette colours = palette();
    colours.setCurrentColorGroup(QPalette::Active);
    QColor fill = Theme::color(m_button.fill, colours);
    if (isDown()) {
        fill = fill.darker(kPressedDarkening);
    }
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, m.radius, m.radius);
    const QColor white = Theme::color(ThemeColor::white, colours);
    if (hasFocus()) {
        // The pen is centred on its path: at the large size, inset 3 and width 2 put the ring 2 to
        // 4 px inside the edge.
        painter.setPen(QPen(Theme::withOpacity(white, kFocusOpacity), m.focusWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(
            shape.adjusted(m.focusInset, m.focusInset, -m.focusInset, -m.focusInset),
            m.radius - m.focusInset,
            m.radius - m.focusInset);
    }

    // The symbol and the title, centred together.
    const QFontMetrics title(m.title);
    const int contentWidth = m.symbolSize + m.spacing + title.horizontalAdvance(m_button.title);
    const int left = (width() - contentWidth) / 2;
    const QPixmap symbol = IconProvider::pixmap(
        m_button.iconSymbol, {m.symbolSize, m.symbolSize}, white, devicePixelRatioF());
    painter.drawPixmap(left, (height() - m.symbolSize) / 2, symbol);
    painter.setFont(m.title);
    painter.setPen(white);
    const QRect titleBox(
        left + m.symbolSize + m.spacing, 0, title.horizontalAdvance(m_button.title), height());
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, m_button.title);

    if (!m_button.shortcutBadge.isEmpty()) {
        painter.setFont(Theme::font(Role::caption2));
        painter.setPen(Theme::withOpacity(white, kBadgeOpacity));
        const QRect badgeBox = rect().adjusted(0, 0, -kBadgeInsetRight, -kBadgeInsetBottom);
        painter.drawText(badgeBox, Qt::AlignRight | Qt::AlignBottom, m_button.shortcutBadge);
    }
}

} // namespace zelvor::ui
