#pragma once

#include "ui/kit/card.h"
#include "ui/view_models/loudness_meter_presentation.h"
#include "ui/view_models/meter_animation.h"

#include <array>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class GlideDriver;
class LoudnessFigureCell;
class MeterBarRow;
class Switch;

/// The "Loudness" card: the momentary and short-term bars against the -16 LUFS target, the
/// integrated loudness and loudness range, the LUFS marks, and the switch of the loudness
/// normalisation. It follows the controller's loudness figures (15 times a second while live),
/// each bar gliding evenly to its new reading on the window's glide clock; the switch writes the
/// controller's setting.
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
    /// Where bar `bar` (0 momentary, 1 short-term) stands at this moment of its glide.
    double shownBarFraction(std::size_t bar) const { return m_motion.at(bar).value(); }

private:
    QWidget* makeHeader();
    void refresh();
    /// Draws each bar where its glide stands now, with the reading's read-outs, colours and
    /// figures.
    void showMotion();

    broadcast::BroadcasterState& m_state;
    LoudnessMeterPresentation m_presentation;
    Switch* m_normalize = nullptr;
    std::array<AnimatedFraction, 2> m_motion{
        AnimatedFraction(kLoudnessBarGlideSeconds, AnimationCurve::linear),
        AnimatedFraction(kLoudnessBarGlideSeconds, AnimationCurve::linear)};
    std::array<MeterBarRow*, 2> m_bars{};
    GlideDriver* m_glide = nullptr;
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
