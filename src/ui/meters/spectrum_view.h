#pragma once

#include "ui/kit/card.h"
#include "ui/meters/gradient_bars.h"
#include "ui/view_models/spectrum_presentation.h"

#include <QFont>
#include <QImage>

#include <span>

namespace zelvor::broadcast {
class BroadcasterState;
} // namespace zelvor::broadcast

namespace zelvor::ui {

class GlideDriver;

/// The bar graph of the spectrum card: one upright gradient bar per band, lowest band on the left,
/// standing at the bottom of a faint field. The bars glide together to each new set of heights
/// on the window's glide clock. The background and the field are drawn once for each size and
/// palette into a picture that each frame copies under the bars.
///
/// Thread: main.
class SpectrumGraph final : public QWidget
{
    Q_OBJECT
public:
    explicit SpectrumGraph(QWidget* parent = nullptr);

    void setBars(const SpectrumPresentation& bars, int barCount);
    /// The height bar `bar` is drawn with at this moment of its glide, as a share of the graph's.
    double shownFraction(int bar) const { return m_motion.fraction(bar); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// The picture of the background and the faint field, drawn when missing.
    const QImage& field();

    QImage m_field;
    /// Each frame's picture: the field with the bars drawn over it.
    QImage m_frame;
    SpectrumMotion m_motion;
    int m_barCount = kSpectrumMaxBars;
    GradientBars m_bars;
    GlideDriver* m_glide = nullptr;
};

/// The "Spectrum" card: the bar graph of the spectrum analyser's bands and the frequency labels
/// under it on a logarithmic axis from 20 Hz to 20 kHz. It follows the controller's bands (15 times
/// a second while the analyser runs) only while it is shown; the whole card reads out as one
/// element whose value says how loud the loudest band is.
///
/// Thread: main.
class SpectrumView final : public Card
{
    Q_OBJECT
public:
    static constexpr int kBarCount = 64;

    /// `state` outlives the view.
    explicit SpectrumView(broadcast::BroadcasterState& state, QWidget* parent = nullptr);

    /// Shows these band levels (the controller's, each time they change).
    void showBands(std::span<const float> bands);
    const SpectrumGraph& graph() const { return *m_graph; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    broadcast::BroadcasterState& m_state;
    SpectrumPresentation m_presentation;
    SpectrumGraph* m_graph = nullptr;
};

} // namespace zelvor::ui
