#include "ui/meters/spectrum_view.h"

#include "broadcast/broadcaster_state.h"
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
constexpr double kBarRadius = 1.0;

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
    : QWidget(parent), m_gradient(meterGradient(kSpectrumGradient, Qt::Vertical))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(kSpectrumGraphHeight));
}

void SpectrumGraph::setBars(const SpectrumPresentation& bars, int barCount)
{
    if (bars.barsDrawn == m_bars.barsDrawn && bars.fractions == m_bars.fractions &&
        barCount == m_barCount) {
        return;
    }
    m_bars.barsDrawn = bars.barsDrawn;
    m_bars.fractions = bars.fractions;
    m_barCount = barCount;
    update();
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
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF field(rect());
    QPainterPath shape;
    shape.addRoundedRect(field, kFieldRadius, kFieldRadius);
    painter.fillPath(
        shape,
        Theme::withOpacity(Theme::color(ThemeColor::textBackground, palette()), kFieldOpacity));
    painter.setClipRect(field);

    const double barWidth = spectrumBarWidth(field.width(), m_barCount);
    double x = spectrumFirstBarX(field.width(), m_bars.barsDrawn, barWidth);
    QPainterPath bar;
    for (int i = 0; i < m_bars.barsDrawn; ++i) {
        const double barHeight =
            spectrumBarHeight(m_bars.fractions.at(std::size_t(i)), field.height());
        bar.clear();
        bar.addRoundedRect(
            QRectF(x, field.height() - barHeight, barWidth, barHeight), kBarRadius, kBarRadius);
        painter.fillPath(bar, m_gradient);
        x += barWidth + kSpectrumBarSpacing;
    }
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
