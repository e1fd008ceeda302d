#pragma once

#include "ui/view_models/meter_scale.h"

#include <QImage>
#include <QRectF>

#include <array>
#include <span>

namespace zelvor::ui {

/// Draws upright bars, each filled with a gradient that runs from its own bottom to its own top
/// (a short bar shows the whole run of colours, as a tall one does), onto an opaque image, their
/// fractional edges anti-aliased by the share of each pixel they cover. It looks as the painter's
/// anti-aliased fill of each bar with that gradient does, at a fraction of the cost: one pass over
/// the bars' pixels instead of a brush, a gradient and a rasteriser set up for every bar, which
/// for a graph of 64 bars repainted at each step of a glide was most of its drawing.
///
/// Thread: main (any, once made: drawing only reads it).
class UprightGradientBars
{
public:
    /// The gradient's colours, sampled once from the painter's own gradient so that they are the
    /// ones a gradient fill would draw.
    explicit UprightGradientBars(std::span<const GradientStop> stops);

    /// Draws `bar` (in the image's logical pixels) onto `image`, an opaque RGB32 picture; what
    /// falls outside the image is left out.
    void draw(QImage& image, const QRectF& bar) const;

private:
    /// Colours from the bottom (0) to the top, as the painter's gradient tables have them.
    static constexpr int kColours = 1024;
    std::array<QRgb, kColours> m_colours{};
};

} // namespace zelvor::ui
