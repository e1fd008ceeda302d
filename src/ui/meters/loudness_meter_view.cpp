/*
 * Shows the controller's loudness read-outs as two gliding bars and two figure cells, and carries
 * the normalisation switch's setting both ways. A change in the state leads to refresh(), which
 * gathers the readings for showLoudness(). That stores the presentation, gives each bar its target
 * and either starts a glide or draws at once. During a glide, the driver's callback advances the
 * motions and then calls showMotion(), which takes bar positions from m_motion and read-outs,
 * colours and figures from m_presentation, so both must be current before it runs.
 */
#include "ui/meters/loudness_meter_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/glide_clock.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/meters/meter_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

constexpr int kCaptionPixels = 9;
constexpr int kCellPadding = 4;
constexpr int kCellRadius = 4;
constexpr double kCellFillOpacity = 0.3;

} // namespace

LoudnessMeterView::LoudnessMeterView(broadcast::BroadcasterState& state, QWidget* parent)
    : Card(parent), m_state(state)
{
    const LoudnessMeterCard& card = loudnessMeterCard();
    // Default inputs give the rows below their labels before any reading is taken; refresh() at
    // the end presents the state's own figures.
    presentLoudnessMeter(LoudnessMeterInputs{}, m_presentation);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    // Creates m_normalize, which the toggled connection and the closing refresh() both use, so it
    // has to come before them.
    column->addWidget(makeHeader());
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        m_bars[i] = new MeterBarRow(m_presentation.bars[i].label, kLoudnessReadoutWidth, this);
        m_bars[i]->setTargetMark(card.targetFraction);
        column->addWidget(m_bars[i]);
    }
    auto* figures = new QHBoxLayout;
    figures->setSpacing(16);
    for (auto& figure : m_figures) {
        figure = new LoudnessFigureCell(this);
        figures->addWidget(figure, 1);
    }
    column->addLayout(figures);
    column->addWidget(
        new MeterScaleRow(card.scaleMarks, kLoudnessReadoutWidth + kLoudnessRowSpacing, this));
    m_glide = new GlideDriver(
        [this](double seconds) {
            for (AnimatedFraction& bar : m_motion) {
                bar.advance(seconds);
            }
            showMotion();
        },
        this);
    m_glide->letStepsWait(kMeterStepMayWait);

    connect(
        &m_state, &broadcast::BroadcasterState::loudnessChanged, this, &LoudnessMeterView::refresh);
    connect(&m_state,
            &broadcast::BroadcasterState::normalizeLoudnessChanged,
            this,
            &LoudnessMeterView::refresh);
    // Carries the user's choice to the state. showLoudness() silences the switch while setting it,
    // so this runs for a press and not for a value that came from the state.
    connect(
        m_normalize, &Switch::toggled, this, [this](bool on) { m_state.setNormalizeLoudness(on); });
    // The connections report later changes only, so the first picture is fetched here, once the
    // rows, cells, switch and driver it touches exist.
    refresh();
}

QWidget* LoudnessMeterView::makeHeader()
{
    const LoudnessMeterCard& card = loudnessMeterCard();
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(makeMeterTitle(card.iconSymbol, card.title, header), 1);

    m_normalize = new Switch(header);
    m_normalize->setToolTip(card.normalizeHelp);
    m_normalize->setAccessibleName(card.normalizeTitle);
    auto* title = new QLabel(card.normalizeTitle, header);
    title->setTextFormat(Qt::PlainText);
    title->setFont(Theme::font(Theme::FontRole::caption));
    title->setBuddy(m_normalize);
    title->setToolTip(card.normalizeHelp);
    auto* hint = new QLabel(card.normalizeShortcutHint, header);
    hint->setTextFormat(Qt::PlainText);
    hint->setFont(Theme::font(Theme::FontRole::caption2));
    QPalette faint = hint->palette();
    faint.setColor(QPalette::WindowText, Theme::color(ThemeColor::tertiaryLabel));
    hint->setPalette(faint);
    row->addWidget(m_normalize);
    row->addWidget(title);
    row->addWidget(hint);
    return header;
}

void LoudnessMeterView::refresh()
{
    showLoudness({m_state.momentaryLUFS(),
                  m_state.shortTermLUFS(),
                  m_state.integratedLUFS(),
                  m_state.loudnessRange(),
                  m_state.normalizeLoudness()});
}

void LoudnessMeterView::showLoudness(const LoudnessMeterInputs& loudness)
{
    // The step of the last glide that waited for these figures is drawn with them; the new glide
    // starts where that step leaves the bars.
    m_glide->takeWaitingStep();
    presentLoudnessMeter(loudness, m_presentation);
    bool moves = false;
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        const LoudnessBarPresentation& bar = m_presentation.bars[i];
        m_bars[i]->setAccessibleTexts(bar.accessibleLabel, bar.accessibleValue);
        m_motion[i].setTarget(bar.fraction);
        // Read after setTarget(), so it tells whether the new target leaves the bar a way to go.
        // One moving bar is enough to start the shared glide.
        moves = moves || !m_motion[i].isSettled();
    }
    // Without this, setChecked() could emit toggled and write the value just read back into the
    // state. It holds until the function returns.
    const QSignalBlocker quiet(m_normalize);
    m_normalize->setChecked(m_presentation.normalizeOn);
    // A glide starts where the bars stand, so its first step is the first picture that differs:
    // the read-outs, colours and figures wait for it and come with the bars' first move, in the
    // same repaint.
    if (moves) {
        m_glide->glide(kLoudnessBarGlideSeconds);
    } else {
        // No bar has to move, yet a read-out or figure may have changed, as when the integrated
        // loudness alone does, so the reading is drawn directly.
        showMotion();
    }
}

void LoudnessMeterView::showMotion()
{
    for (std::size_t i = 0; i < m_bars.size(); ++i) {
        const LoudnessBarPresentation& bar = m_presentation.bars[i];
        m_bars[i]->setBarBrush(Theme::color(bar.colour));
        m_bars[i]->setReading(m_motion[i].value(), bar.readout, bar.colour);
    }
    for (std::size_t i = 0; i < m_figures.size(); ++i) {
        // Passed on at each glide step although it stays the same within one reading; setFigure()
        // drops the repeats.
        m_figures[i]->setFigure(m_presentation.figures[i]);
    }
}

LoudnessFigureCell::LoudnessFigureCell(QWidget* parent)
    : QWidget(parent), m_captionFont(Theme::font(Theme::FontRole::caption2)),
      m_valueFont(Theme::monospacedDigits(Theme::FontRole::body, QFont::Medium))
{
    m_captionFont.setPixelSize(kCaptionPixels);
    // The height stays at the size hint's, while the width takes its share of the row.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // It paints the card's fill under its own, so a new figure repaints the cell alone, not the
    // card beneath it.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LoudnessFigureCell::setFigure(const LoudnessFigurePresentation& figure)
{
    if (figure == m_figure) {
        return;
    }
    m_figure = figure;
    setAccessibleName(figure.accessibleLabel);
    setAccessibleDescription(figure.accessibleValue);
    update();
}

QSize LoudnessFigureCell::sizeHint() const
{
    // Caption line, a gap of 2, value line, and padding above and below. paintEvent() places its
    // text by the same sums, so a change to one needs the other.
    const int height = QFontMetrics(m_captionFont).height() + 2 +
                       QFontMetrics(m_valueFont).height() + 2 * kCellPadding;
    return {100, height};
}

QSize LoudnessFigureCell::minimumSizeHint() const
{
    return {60, sizeHint().height()};
}

void LoudnessFigureCell::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The opaque-paint attribute means Qt erases nothing beforehand, so the whole rectangle is
    // filled first, including the corners that the rounded shape leaves bare.
    painter.fillRect(rect(), meterBackground(*this));
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colours = palette();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCellRadius, kCellRadius);
    painter.fillPath(
        shape, Theme::withOpacity(Theme::color(ThemeColor::separator, colours), kCellFillOpacity));

    const QFontMetrics captionMetrics(m_captionFont);
    const QFontMetrics valueMetrics(m_valueFont);
    const QFontMetrics unitMetrics(m_captionFont);
    painter.setFont(m_captionFont);
    painter.setPen(Theme::color(ThemeColor::tertiaryLabel, colours));
    painter.drawText(QRect(0, kCellPadding, width(), captionMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter,
                     m_figure.caption.toUpper());

    // The value and its unit side by side, centred, on one baseline.
    const int valueWidth = valueMetrics.horizontalAdvance(m_figure.value);
    const int unitWidth = unitMetrics.horizontalAdvance(m_figure.unit);
    // The 2 is the gap between value and unit. In a cell 100 wide, a value of 40 and a unit of 22
    // give (100 - 40 - 2 - 22) / 2 = 18: the unit starts at 60 and ends at 82, leaving 18 on each
    // side. Text wider than the cell makes this negative and is cut at both ends.
    const int left = (width() - valueWidth - 2 - unitWidth) / 2;
    // drawText() with a point takes the baseline, not the top, hence the value font's ascent; the
    // unit in its own font then stands on the same line.
    const int baseline = kCellPadding + captionMetrics.height() + 2 + valueMetrics.ascent();
    painter.setFont(m_valueFont);
    painter.setPen(Theme::textColor(m_figure.valueColour, colours));
    painter.drawText(QPoint(left, baseline), m_figure.value);
    painter.setFont(m_captionFont);
    painter.setPen(Theme::color(ThemeColor::secondaryLabel, colours));
    painter.drawText(QPoint(left + valueWidth + 2, baseline), m_figure.unit);
}

} // namespace zelvor::ui
