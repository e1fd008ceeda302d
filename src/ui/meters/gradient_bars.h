#pragma once

#include <QGradientStops>
#include <QImage>
#include <QRectF>

#include <array>
#include <vector>

namespace zelvor::ui {

/// Draws bars, each filled with a gradient that runs along the bar from its own start to its own
/// end (a short bar shows the whole run of colours, as a long one does), onto an opaque image,
/// with corners rounded to a radius and the fractional edges anti-aliased by the share of each
/// pixel the bar covers. It looks as the painter's anti-aliased fill of the same rounded
/// rectangle with that gradient does (a few steps in 255 apart, a few more in the corners, where
/// the painter's rounding is made of straight segments), for less: one pass over the bar's
/// pixels, instead of a brush, a gradient, a path and a rasteriser set up for every bar, as the
/// meters would at each step of their glides.
///
/// Thread: main (one thread at a time: drawing keeps what it worked out between draws).
class GradientBars
{
public:
    /// `stops` from the bar's start (0) to its end (1): for an upright bar (Qt::Vertical) its
    /// bottom to its top, for a lying one its left to its right. The colours are sampled once from
    /// the painter's own gradient, so that they are the ones a gradient fill would draw.
    GradientBars(const QGradientStops& stops, Qt::Orientation orientation, double radius = 0.0);

    /// Draws `bar` (in the image's logical pixels) onto `image`, an opaque RGB32 picture; what
    /// falls outside the image is left out.
    void draw(QImage& image, const QRectF& bar) const;

private:
    /// Colours from the bar's start to its end, as many as the painter's gradient tables have.
    static constexpr int kColours = 1024;
    /// Columns across a pixel at the bar's ends whose heights measure how much of it the rounded
    /// bar covers.
    static constexpr int kCornerColumns = 16;

    /// A column at the bar's start or end: how much of it the bar covers across, its colour, and
    /// how far the rounding cuts into the top and bottom at each of its sub-columns.
    struct Column
    {
        int x = 0;
        double cover = 0.0;
        int alpha = 0; // the cover as a weight from 0 to 256
        QRgb colour = 0;
        std::array<double, kCornerColumns> cuts{};
    };

    std::array<QRgb, kColours> m_colours{};
    Qt::Orientation m_orientation;
    double m_radius;
    // Kept between draws so that drawing allocates nothing once a bar has been as long.
    mutable std::vector<Column> m_columns;
    mutable std::vector<QRgb> m_middleColours;
};

/// Makes `frame` a copy of `background` (its size, density and pixels), reusing the memory it
/// already has: the picture a bar is drawn into at each frame, over what never moves.
void copyBackground(const QImage& background, QImage& frame);

} // namespace zelvor::ui
