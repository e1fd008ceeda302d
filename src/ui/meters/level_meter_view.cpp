#include "ui/meters/level_meter_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/meters/meter_parts.h"

#include <QVBoxLayout>

namespace zelvor::ui {

LevelMeterView::LevelMeterView(broadcast::BroadcasterState& state, QWidget* parent)
    : Card(parent), m_state(state)
{
    const LevelMeterCard& card = levelMeterCard();
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addWidget(makeMeterTitle(card.iconSymbol, card.title, this));
    const QBrush gradient = meterGradient(kLevelGradient, Qt::Horizontal);
    presentLevelMeter(LevelMeterInputs{}, m_presentation);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i] = new MeterBarRow(m_presentation.channels[i].letter, kLevelReadoutWidth, this);
        m_rows[i]->setBarBrush(gradient);
        column->addWidget(m_rows[i]);
    }
    column->addWidget(
        new MeterScaleRow(card.scaleMarks, kLevelReadoutWidth + kLevelRowSpacing, this));
    connect(&m_state, &broadcast::BroadcasterState::levelsChanged, this, &LevelMeterView::refresh);
    refresh();
}

void LevelMeterView::refresh()
{
    showLevels(
        {m_state.leftLevel(), m_state.rightLevel(), m_state.peakLeft(), m_state.peakRight()});
}

void LevelMeterView::showLevels(const LevelMeterInputs& levels)
{
    presentLevelMeter(levels, m_presentation);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const LevelChannelPresentation& channel = m_presentation.channels[i];
        m_rows[i]->setReading(channel.barFraction, channel.readout, channel.readoutColour);
        m_rows[i]->setTick(channel.showsPeak ? std::optional(channel.peakFraction) : std::nullopt,
                           channel.peakColour);
        m_rows[i]->setAccessibleTexts(channel.accessibleLabel, channel.accessibleValue);
    }
}

} // namespace zelvor::ui
