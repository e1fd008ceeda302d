#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/level_meter_presentation.h"

#include <array>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class MeterBarRow;

/// The "Levels" card: the left and right channels' RMS bars with their held-peak ticks and
/// read-outs, and the dB marks under them. It follows the controller's level read-outs (15 times
/// a second while live) and repaints only the rows whose picture changed.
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

private:
    void refresh();

    broadcast::BroadcasterState& m_state;
    LevelMeterPresentation m_presentation;
    std::array<MeterBarRow*, 2> m_rows{};
};

} // namespace zelvor::ui
