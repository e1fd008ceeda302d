#include "ui/meters/spectrum_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/glide_clock.h"
#include "ui/kit/theme.h"
#include "ui/meters/meter_parts.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zelvor::ui {

namespace {

constexpr int kLabelRowHeight = 10;
constexpr int kLabelPixels = 8;
constexpr double kFieldRadius = 4.0;
constexpr double kFieldOpacity = 0.3;

/// The frequency labels, each centred on its place on the logarithmic axis.
class FrequencyLabelRow final : public QWidget
{
public:
    explicit FrequencyLabelRow(QWidget* parent) : QWidget(parent), m_font(meterFont(kLabelPixels))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(kLabelRowHeight);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        painter.setFont(m_font);
        painter.setPen(Theme::color(ThemeColor::tertiaryLabel, palette()));
        const QFontMetricsF metrics(m_font);
        for (const FrequencyLabel& label : spectrumCard().frequencyLabels) {
            const double centre = label.position * width();
            const double half = metrics.horizontalAdvance(label.text) / 2.0;
            // The last label is centred on the right edge; keep it whole inside the row.
            const double left = std::min(centre - half, width() - 2.0 * half);
            painter.drawText(QPointF(std::max(0.0, left), height() - 1.0), label.text);
        }
    }

private:
    QFont m_font;
};

} // namespace

SpectrumGraph::SpectrumGraph(QWidget* parent)
    : QWidget(parent),
      m_bars(meterGradient(kSpectrumGradient, Qt::Vertical).gradient()->stops(), Qt::Vertical)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(kSpectrumGraphHeight));
    // It paints its own background, so its frames repaint the graph alone, not the card.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_glide = new GlideDriver(
        [this](double seconds) {
            m_motion.advance(seconds);
            update();
        },
        this);
    m_glide->letStepsWait(kMeterStepMayWait);
}

void SpectrumGraph::setBars(const SpectrumPresentation& bars, int barCount)
{
    // The step of the last glide that waited for these bands is drawn with them; the new glide
    // starts where that step leaves the bars.
    m_glide->takeWaitingStep();
    const bool wasSettled = m_motion.isSettled();
    const int drawnBefore = m_motion.barsDrawn();
    m_motion.follow(bars);
    const bool moves = !m_motion.isSettled();
    if (!moves && wasSettled && drawnBefore == m_motion.barsDrawn() && barCount == m_barCount) {
        return;
    }
    m_barCount = barCount;
    // A glide starts where the bars stand: its steps repaint, the first when they have moved.
    if (moves) {
        m_glide->glide(kSpectrumGlideSeconds);
    } else {
        update();
    }
}

void SpectrumGraph::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_field = QImage();
}

void SpectrumGraph::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
        m_field = QImage();
        update();
        break;
    default:
        break;
    }
}

const QImage& SpectrumGraph::field()
{
    const qreal ratio = devicePixelRatioF();
    if (!m_field.isNull() && m_field.devicePixelRatio() == ratio) {
        return m_field;
    }
    m_field = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_RGB32);
    m_field.setDevicePixelRatio(ratio);
    m_field.fill(meterBackground(*this));
    QPainter painter(&m_field);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kFieldRadius, kFieldRadius);
    painter.fillPath(
        shape,
        Theme::withOpacity(Theme::color(ThemeColor::textBackground, palette()), kFieldOpacity));
    return m_field;
}

QSize SpectrumGraph::sizeHint() const
{
    return {300, int(kSpectrumGraphHeight)};
}

QSize SpectrumGraph::minimumSizeHint() const
{
    return {64, int(kSpectrumGraphHeight)};
}

void SpectrumGraph::paintEvent(QPaintEvent* /*event*/)
{
    // The background and the field never move: drawn once for each size, copied under the bars
    // of each frame into a picture kept for them.
    copyBackground(field(), m_frame);

    const double width = this->width();
    const double height = this->height();
    const double barWidth = spectrumBarWidth(width, m_barCount);
    const int barsDrawn = m_motion.barsDrawn();
    double x = spectrumFirstBarX(width, barsDrawn, barWidth);
    // Plain rectangles: rounded corners on each of 64 bars, many times a second, cost more than
    // they show at this size.
    for (int i = 0; i < barsDrawn; ++i) {
        const double barHeight = spectrumBarHeight(m_motion.fraction(i), height);
        m_bars.draw(m_frame, QRectF(x, height - barHeight, barWidth, barHeight));
        x += barWidth + kSpectrumBarSpacing;
    }
    QPainter(this).drawImage(0, 0, m_frame);
}

SpectrumView::SpectrumView(broadcast::BroadcasterState& state, QWidget* parent)
    : Card(parent), m_state(state)
{
    const SpectrumCard& card = spectrumCard();
    setAccessibleName(card.accessibleLabel);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    column->addWidget(makeMeterTitle(card.iconSymbol, card.title, this));
    m_graph = new SpectrumGraph(this);
    column->addWidget(m_graph);
    column->addWidget(new FrequencyLabelRow(this));
    connect(
        &m_state, &broadcast::BroadcasterState::spectrumBandsChanged, this, &SpectrumView::refresh);
}

void SpectrumView::showEvent(QShowEvent* event)
{
    Card::showEvent(event);
    refresh();
}

void SpectrumView::refresh()
{
    // Hidden, the card reads nothing: the section is gone while the analyser is off.
    if (isVisible()) {
        showBands(m_state.spectrumBands());
    }
}

void SpectrumView::showBands(std::span<const float> bands)
{
    presentSpectrum(bands, kBarCount, m_presentation);
    m_graph->setBars(m_presentation, kBarCount);
    if (accessibleDescription() != m_presentation.peakDescription) {
        setAccessibleDescription(m_presentation.peakDescription);
    }
}

} // namespace zelvor::ui
