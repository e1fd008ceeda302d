/*
 * Paints the small pieces a meter card is built from: bar rows, the scale row under them and the
 * title. A bar row's setters compare new values with the stored ones and ask Qt to repaint the
 * area that differs. The paint then stacks its layers in a fixed order: still background, bar,
 * tick, target mark, read-out. Resizing and changes of palette, style, font or parent drop the
 * cached pictures, which the next paint rebuilds. A row shows no bar until it has been given a
 * brush.
 */
#include "ui/meters/meter_parts.h"

#include "ui/kit/card.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/theme.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zelvor::ui {

namespace {

/// The letter's column and the spacing after it, as the scale row leaves them free.
constexpr double kLetterColumn = 14.0;
constexpr double kSpacing = 6.0;
constexpr double kBarHeight = 12.0;
constexpr double kBarRadius = 2.0;
constexpr double kTickWidth = 2.0;
constexpr double kTargetWidth = 1.5;
constexpr double kTargetOpacity = 0.5;
constexpr int kScaleRowHeight = 10;
constexpr int kScalePixels = 8;
// Equals kLetterColumn + kSpacing (14 + 6), the left edge of a bar row's track, so change the
// three together or the scale marks shift against the bars.
constexpr double kScaleLeading = 20.0;
/// How many brushes' bars and laid-out read-outs a row keeps at most. A read-out has one decimal,
/// so a reading moving within 40 dB shows at most 400 texts (each kept in a few hundred bytes).
constexpr std::size_t kKeptBrushes = 4;
constexpr qsizetype kKeptReadouts = 512;

/// The colours of a bar's brush from its start to its end: its gradient's, or its one colour.
QGradientStops stopsOf(const QBrush& brush)
{
    if (brush.gradient() != nullptr) {
        return brush.gradient()->stops();
    }
    // Two stops of the same colour make a flat run, so a plain brush goes through GradientBars
    // like a gradient one.
    return {{0.0, brush.color()}, {1.0, brush.color()}};
}

} // namespace

QColor meterBackground(const QWidget& widget)
{
    // Looks at the direct parent alone: a part inside a plain container within a card gets the
    // window's background.
    const auto* card = qobject_cast<const Card*>(widget.parentWidget());
    return card != nullptr ? Theme::color(card->fill(), card->palette())
                           : Theme::color(ThemeColor::windowBackground, widget.palette());
}

QBrush meterGradient(std::span<const GradientStop> stops, Qt::Orientation orientation)
{
    // Bottom to top for an upright bar, leading to trailing edge for a lying one.
    QLinearGradient gradient =
        orientation == Qt::Horizontal ? QLinearGradient(0, 0, 1, 0) : QLinearGradient(0, 1, 0, 0);
    // The 0 to 1 coordinates are shares of the filled shape's bounding box. As y grows downwards,
    // the upright gradient starts at y = 1, the bottom.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    for (const GradientStop& stop : stops) {
        gradient.setColorAt(stop.location, Theme::color(stop.colour));
    }
    return QBrush(gradient);
}

QFont meterFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sized in pixels, not points, so the screen's font scaling can't make 8-pixel marks outgrow
    // the 10-pixel scale row.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

MeterBarRow::MeterBarRow(const QString& letter, double readoutWidth, QWidget* parent)
    : QWidget(parent), m_letter(letter),
      m_letterFont(Theme::monospacedDigits(Theme::FontRole::caption)), m_readoutWidth(readoutWidth)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The widget's own font is the read-out's and sets the row's height; the letter keeps its
    // separate m_letterFont.
    setFont(Theme::monospacedDigits(Theme::FontRole::caption2));
    // It paints its own background, so a gliding bar repaints the row alone, not the card.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MeterBarRow::setBarBrush(const QBrush& brush)
{
    if (brush == m_barBrush) {
        return;
    }
    m_barBrush = brush;
    const auto kept = std::find_if(
        m_bars.begin(), m_bars.end(), [&brush](const auto& bar) { return bar.first == brush; });
    // The list runs from least to most recently used. With A, B, C, D kept, asking for B rotates
    // it to A, C, D, B; a new brush E would instead drop A from the front.
    if (kept != m_bars.end()) {
        std::rotate(kept, kept + 1, m_bars.end());
    } else {
        if (m_bars.size() == kKeptBrushes) {
            m_bars.erase(m_bars.begin());
        }
        m_bars.emplace_back(
            brush, std::make_unique<GradientBars>(stopsOf(brush), Qt::Horizontal, kBarRadius));
    }
    // The pointer stays valid while the vector shifts its pairs, since each GradientBars lives on
    // the heap. It is taken again here because the wanted one is now last.
    m_bar = m_bars.back().second.get();
    update();
}

void MeterBarRow::setReading(double fraction, const QString& readout, ThemeColor readoutColour)
{
    const bool textChanged = readout != m_readout || readoutColour != m_readoutColour;
    if (fraction == m_fraction && !textChanged) {
        return;
    }
    // The old length is needed for a shrinking bar: going from 0.8 to 0.5 must repaint up to 0.8,
    // or the old end would stay on screen.
    const double before = m_fraction;
    m_fraction = fraction;
    m_readout = readout;
    m_readoutColour = readoutColour;
    if (textChanged) {
        update();
    } else {
        // The gradient spans the bar, so each of its pixels changes when its length does.
        update(barArea(std::max(before, fraction)));
    }
}

void MeterBarRow::setTick(std::optional<double> fraction, ThemeColor colour)
{
    if (fraction == m_tick && colour == m_tickColour) {
        return;
    }
    // The old place has to be marked before m_tick is overwritten, or the former tick would stay
    // visible. Qt merges both areas into one paint.
    if (m_tick) {
        update(tickArea(*m_tick));
    }
    if (fraction) {
        update(tickArea(*fraction));
    }
    m_tick = fraction;
    m_tickColour = colour;
}

void MeterBarRow::setTargetMark(std::optional<double> fraction)
{
    m_target = fraction;
    update();
}

void MeterBarRow::setAccessibleTexts(const QString& label, const QString& value)
{
    if (accessibleName() != label) {
        setAccessibleName(label);
    }
    if (accessibleDescription() != value) {
        setAccessibleDescription(value);
    }
}

QSize MeterBarRow::sizeHint() const
{
    const int height = std::max(int(kBarHeight), fontMetrics().height());
    // The extra 120 is the track's preferred length. With a 60-wide read-out the hint is 14 + 12 +
    // 60 + 120 = 206; the minimum size leaves the track 40 instead.
    return {int(kLetterColumn + kSpacing * 2 + m_readoutWidth) + 120, height};
}

QSize MeterBarRow::minimumSizeHint() const
{
    return {int(kLetterColumn + kSpacing * 2 + m_readoutWidth) + 40, sizeHint().height()};
}

void MeterBarRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The kept read-outs survive a resize, as their layout depends on the font and not on the
    // row's size.
    m_background = QImage();
}

void MeterBarRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    // A new parent may be another card or none, which changes the colour meterBackground() picks.
    case QEvent::ParentChange:
        m_background = QImage();
        m_readoutTexts.clear();
        update();
        break;
    default:
        break;
    }
}

QRectF MeterBarRow::trackRect() const
{
    const double left = kLetterColumn + kSpacing;
    // A row narrower than its columns gets an empty track rather than a negative width. At 206
    // wide with a 60-wide read-out, the track runs from 20 to 140.
    const double width = std::max(0.0, double(this->width()) - left - kSpacing - m_readoutWidth);
    return {left, (height() - kBarHeight) / 2.0, width, kBarHeight};
}

QRect MeterBarRow::barArea(double fraction) const
{
    const QRectF track = trackRect();
    // One pixel more on the right for the anti-aliased edge.
    return QRectF(
               track.left(), track.top(), std::max(0.0, track.width() * fraction), track.height())
        .toAlignedRect()
        .adjusted(0, 0, 1, 0);
}

QRect MeterBarRow::tickArea(double fraction) const
{
    const QRectF track = trackRect();
    // The tick is centred on its fraction by stepping back half its width, but never starts left
    // of the track. On a 120-wide track, 0.5 gives x = 59, so it covers 79 to 81 and the area 78
    // to 82. paintEvent() computes the same x; keep both in step or stale pixels remain.
    const double x = std::max(0.0, track.width() * fraction - 1.0);
    return QRectF(track.left() + x, track.top(), kTickWidth, track.height())
        .toAlignedRect()
        .adjusted(-1, 0, 1, 0);
}

const QImage& MeterBarRow::background()
{
    const qreal ratio = devicePixelRatioF();
    // A window moved to a screen with another scale gets a new picture, even at the same logical
    // size.
    if (!m_background.isNull() && m_background.devicePixelRatio() == ratio) {
        return m_background;
    }
    m_background = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_RGB32);
    // Set before painting, so the painter below works in the widget's logical coordinates while
    // the image holds device pixels.
    m_background.setDevicePixelRatio(ratio);
    // Opaque, as the window it is copied into, so its text is drawn as it would be there.
    m_background.fill(meterBackground(*this));
    QPainter painter(&m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    painter.setFont(m_letterFont);
    painter.setPen(Theme::color(ThemeColor::secondaryLabel, colours));
    painter.drawText(
        QRectF(0, 0, kLetterColumn, height()), Qt::AlignLeft | Qt::AlignVCenter, m_letter);
    QPainterPath track;
    track.addRoundedRect(trackRect(), kBarRadius, kBarRadius);
    painter.fillPath(track, Theme::color(ThemeColor::separator, colours));
    return m_background;
}

const QStaticText& MeterBarRow::readoutText()
{
    // The text alone is the key: the colour comes from the painter's pen, so one layout serves
    // each read-out colour.
    const auto kept = m_readoutTexts.constFind(m_readout);
    if (kept != m_readoutTexts.constEnd()) {
        return *kept;
    }
    if (m_readoutTexts.size() >= kKeptReadouts) {
        // Emptying the table ends any reference returned earlier, so a caller should use the
        // result before asking for another text.
        m_readoutTexts.clear();
    }
    QStaticText text(m_readout);
    text.setTextFormat(Qt::PlainText);
    // Laid out now in the row's font, so that size() already fits when paintEvent() aligns the
    // text.
    text.prepare(QTransform(), font());
    return *m_readoutTexts.insert(m_readout, text);
}

void MeterBarRow::paintEvent(QPaintEvent* event)
{
    // What never moves, copied into the picture kept for each frame, and the bar drawn over it.
    copyBackground(background(), m_frame);
    const QRectF track = trackRect();
    const double barWidth = std::max(0.0, track.width() * m_fraction);
    // The bar goes into m_frame, not onto the widget, and the background copied first wipes the
    // previous frame's bar.
    if (barWidth > 0.0 && m_bar) {
        m_bar->draw(m_frame, QRectF(track.left(), track.top(), barWidth, track.height()));
    }

    QPainter painter(this);
    // The paint is clipped to what needs it: the copy and the text reach no farther.
    painter.drawImage(0, 0, m_frame);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    if (m_tick) {
        const double x = std::max(0.0, track.width() * *m_tick - 1.0);
        painter.fillRect(QRectF(track.left() + x, track.top(), kTickWidth, track.height()),
                         Theme::color(m_tickColour, colours));
    }
    if (m_target) {
        // Centred without the tick's clamp, so at fraction 0 half of the mark lies left of the
        // track. Being drawn after the tick, it covers it where they meet.
        const double x = track.width() * *m_target - kTargetWidth / 2.0;
        painter.fillRect(
            QRectF(track.left() + x, track.top(), kTargetWidth, track.height()),
            Theme::withOpacity(Theme::color(ThemeColor::label, colours), kTargetOpacity));
    }

    const QRectF readout(width() - m_readoutWidth, 0, m_readoutWidth, height());
    // A gliding bar skips the text: with the track ending at 140, its area reaches 141 at most
    // while the read-out starts at 146.
    if (QRectF(event->rect()).intersects(readout)) {
        // Right-aligned and centred across the row, as a text drawn into the column would be.
        const QStaticText& text = readoutText();
        const QSizeF size = text.size();
        painter.setFont(font());
        painter.setPen(Theme::textColor(m_readoutColour, colours));
        // The position is the text's top left corner, not its baseline, hence the offsets from its
        // laid-out size. A text wider than the column spills to the left.
        painter.drawStaticText(
            QPointF(readout.right() - size.width(), (readout.height() - size.height()) / 2.0),
            text);
    }
}

MeterScaleRow::MeterScaleRow(std::span<const ScaleMark> marks,
                             double trailingColumn,
                             QWidget* parent)
    : QWidget(parent), m_marks(marks.begin(), marks.end()), m_trailingColumn(trailingColumn),
      m_regular(meterFont(kScalePixels)), m_bold(meterFont(kScalePixels, QFont::Bold))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Mouse events pass through to the widget beneath, as if the row weren't there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize MeterScaleRow::sizeHint() const
{
    return {200, kScaleRowHeight};
}

QSize MeterScaleRow::minimumSizeHint() const
{
    return {int(kScaleLeading + m_trailingColumn), kScaleRowHeight};
}

void MeterScaleRow::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    for (const ScaleMark& mark : m_marks) {
        const double x = scaleMarkX(mark.fraction, width(), kScaleLeading, m_trailingColumn);
        painter.setFont(mark.emphasised ? m_bold : m_regular);
        painter.setPen(Theme::color(mark.emphasised ? ThemeColor::label : ThemeColor::tertiaryLabel,
                                    palette()));
        // The point is the text's baseline, one pixel above the row's bottom edge.
        painter.drawText(QPointF(x, height() - 1), mark.text);
    }
}

QWidget* makeMeterTitle(const QString& iconSymbol, const QString& title, QWidget* parent)
{
    // The labels belong to the row and the row to `parent`; with a null parent, the caller owns
    // it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const QFont headline = Theme::font(Theme::FontRole::headline);
    const int iconSize = QFontMetrics(headline).height();
    auto* icon = new QLabel(row);
    // Colour and pixel ratio are taken once, here: the pixmap doesn't follow a later change of
    // either.
    icon->setPixmap(IconProvider::pixmap(iconSymbol,
                                         {iconSize, iconSize},
                                         Theme::color(ThemeColor::accent),
                                         row->devicePixelRatioF()));
    auto* text = new QLabel(title, row);
    text->setTextFormat(Qt::PlainText);
    text->setFont(headline);
    layout->addWidget(icon);
    layout->addWidget(text);
    // The stretch takes the spare width, keeping icon and text together at the leading edge.
    layout->addStretch(1);
    return row;
}

} // namespace zelvor::ui
