#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/level_meter_presentation.h"

#include <array>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class GlideDriver;
class MeterBarRow;

/// The "Levels" card: the left and right channels' RMS bars with their held-peak ticks and
/// read-outs, and the dB marks under them. It follows the controller's level read-outs (15 times
/// a second while live): each bar glides to its new level and each tick eases to its new place,
/// on the window's glide clock, and only the rows whose picture changed repaint.
///
/// Thread: main.
class LevelMeterView final : public Card
{
    Q_OBJECT
public:
    /// `state` outlives the view.
    explicit LevelMeterView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    /// Shows these levels (the controller's, each time they change).
    void showLevels(const LevelMeterInputs& levels);

    /// Where the bar of channel `channel` (0 left, 1 right) stands at this moment of its glide.
    double shownBarFraction(std::size_t channel) const
    {
        return m_motion.at(channel).barFraction();
    }
    /// Where the held-peak tick of channel `channel` stands at this moment of its glide.
    double shownPeakFraction(std::size_t channel) const
    {
        return m_motion.at(channel).peakFraction();
    }

private:
    void refresh();
    /// Draws each row where its glide stands now, with the reading's read-out.
    void showMotion();

    broadcast::BroadcasterState& m_state;
    LevelMeterPresentation m_presentation;
    std::array<LevelChannelMotion, 2> m_motion;
    std::array<MeterBarRow*, 2> m_rows{};
    GlideDriver* m_glide = nullptr;
};

} // namespace zelvor::ui
