/*
 * Measures and paints rows of small capsules, both for the widget below and for other painters
 * that put badges after a name. Measuring and painting share one font and badgeSize(), and both
 * count a gap before each badge, so the width from sourceBadgesWidth() is exactly how far
 * paintSourceBadges() moves right from its left edge. A change to the spacing has to be made in
 * both.
 */
#include "ui/main_window/source_badge.h"

#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace zelvor::ui {

namespace {

constexpr int kBadgeFontPointSize = 8;
constexpr int kHorizontalPadding = 4;
constexpr int kVerticalPadding = 1;
/// Between the name and the first badge, and between badges.
constexpr int kGap = 4;
constexpr qreal kFillOpacity = 0.2;

// Text 20 pixels wide in a font 10 high gives a badge of 28 by 12.
QSize badgeSize(SourceBadge badge, const QFontMetrics& metrics)
{
    return {metrics.horizontalAdvance(badgeText(badge)) + 2 * kHorizontalPadding,
            metrics.height() + 2 * kVerticalPadding};
}

} // namespace

QFont sourceBadgeFont()
{
    QFont font = QApplication::font();
    font.setPointSize(kBadgeFontPointSize);
    font.setWeight(QFont::Bold);
    return font;
}

// Badges 28 and 36 wide take 4 + 28 + 4 + 36 = 72 pixels; an empty list takes none.
int sourceBadgesWidth(const QList<SourceBadge>& badges)
{
    const QFontMetrics metrics(sourceBadgeFont());
    int width = 0;
    for (const SourceBadge badge : badges) {
        width += kGap + badgeSize(badge, metrics).width();
    }
    return width;
}

int paintSourceBadges(QPainter& painter,
                      const QList<SourceBadge>& badges,
                      int left,
                      int centreY,
                      const QPalette& palette,
                      bool onHighlight)
{
    const QFont font = sourceBadgeFont();
    const QFontMetrics metrics(font);
    // The painter belongs to the caller, who gets its font, pen, brush and render hints back at
    // restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    int x = left;
    for (const SourceBadge badge : badges) {
        x += kGap;
        const QSize size = badgeSize(badge, metrics);
        // Dividing by 2.0 keeps the half pixel of an odd height: 13 high around 20 starts at 13.5.
        const QRectF box(x, centreY - size.height() / 2.0, size.width(), size.height());
        const qreal radius = box.height() / 2.0;
        const QColor tint = onHighlight ? palette.color(QPalette::HighlightedText)
                                        : Theme::color(badgeColour(badge), palette);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withOpacity(tint, kFillOpacity));
        painter.drawRoundedRect(box, radius, radius);
        painter.setPen(onHighlight ? tint : Theme::textColor(badgeColour(badge), palette));
        painter.drawText(box, Qt::AlignCenter, badgeText(badge));
        x += size.width();
    }
    painter.restore();
    return x;
}

SourceBadgeRow::SourceBadgeRow(QList<SourceBadge> badges, QWidget* parent)
    : QWidget(parent), m_badges(std::move(badges))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QStringList texts;
    // Reads the member, since the parameter has been moved from.
    for (const SourceBadge badge : m_badges) {
        texts.append(badgeText(badge));
    }
    setAccessibleName(texts.join(u' '));
}

QSize SourceBadgeRow::sizeHint() const
{
    const QFontMetrics metrics(sourceBadgeFont());
    return {sourceBadgesWidth(m_badges), metrics.height() + 2 * kVerticalPadding};
}

void SourceBadgeRow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // Starting at 0 leaves the gap before the first badge inside the widget, as sizeHint() counts
    // it.
    paintSourceBadges(painter, m_badges, 0, height() / 2, palette());
}

} // namespace zelvor::ui
