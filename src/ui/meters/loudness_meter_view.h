#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/loudness_meter_presentation.h"

#include <array>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class LoudnessFigureCell;
class MeterBarRow;
class Switch;

/// The "Loudness" card: the momentary and short-term bars against the -16 LUFS target, the
/// integrated loudness and loudness range, the LUFS marks, and the switch of the loudness
/// normalisation. It follows the controller's loudness figures (15 times a second while live);
/// the switch writes the controller's setting.
///
/// Thread: main.
class LoudnessMeterView final : public Card
{
    Q_OBJECT
public:
    /// `state` outlives the view.
    explicit LoudnessMeterView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    /// Shows these figures (the controller's, each time they change).
    void showLoudness(const LoudnessMeterInputs& loudness);

private:
    QWidget* makeHeader();
    void refresh();

    broadcast::BroadcasterState& m_state;
    LoudnessMeterPresentation m_presentation;
    Switch* m_normalize = nullptr;
    std::array<MeterBarRow*, 2> m_bars{};
    std::array<LoudnessFigureCell*, 2> m_figures{};
};

/// One figure of the loudness card: its caption in capitals over the value and its unit.
///
/// Thread: main.
class LoudnessFigureCell final : public QWidget
{
    Q_OBJECT
public:
    explicit LoudnessFigureCell(QWidget* parent = nullptr);

    void setFigure(const LoudnessFigurePresentation& figure);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LoudnessFigurePresentation m_figure;
    QFont m_captionFont;
    QFont m_valueFont;
};

} // namespace zelvor::ui
