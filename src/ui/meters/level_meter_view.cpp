#include "ui/meters/level_meter_view.h"

#include "broadcast/broadcaster_state.h"
#include "ui/kit/glide_clock.h"
#include "ui/meters/meter_parts.h"

#include <QVBoxLayout>

#include <algorithm>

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
    m_glide = new GlideDriver(
        [this](double seconds) {
            for (LevelChannelMotion& channel : m_motion) {
                channel.advance(seconds);
            }
            showMotion();
        },
        this);
    m_glide->letStepsWait(kMeterStepMayWait);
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
    // The step of the last glide that waited for this reading is drawn with it; the new glide
    // starts where that step leaves the bars.
    m_glide->takeWaitingStep();
    presentLevelMeter(levels, m_presentation);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const LevelChannelPresentation& channel = m_presentation.channels[i];
        m_motion[i].follow(channel);
        m_rows[i]->setAccessibleTexts(channel.accessibleLabel, channel.accessibleValue);
    }
    // A glide starts where the bars stand, so its first step is the first picture that differs:
    // the read-outs wait for it and come with the bars' first move, in the same repaint.
    if (std::all_of(m_motion.begin(), m_motion.end(), [](const LevelChannelMotion& channel) {
            return channel.isSettled();
        })) {
        showMotion();
    } else {
        m_glide->glide(std::max(kLevelBarGlideSeconds, kLevelPeakGlideSeconds));
    }
}

void LevelMeterView::showMotion()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const LevelChannelPresentation& channel = m_presentation.channels[i];
        m_rows[i]->setReading(m_motion[i].barFraction(), channel.readout, channel.readoutColour);
        m_rows[i]->setTick(channel.showsPeak ? std::optional(m_motion[i].peakFraction())
                                             : std::nullopt,
                           channel.peakColour);
    }
}

} // namespace zelvor::ui
