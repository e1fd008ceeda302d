/*
 * Compares the bars' own drawing with QPainter's anti-aliased gradient fill, pixel by pixel. Each
 * case starts from two equal pictures, paints the same rectangle into one with the painter and
 * into the other with the bars, and measures the largest channel difference. A second comparison
 * with an empty picture makes sure that something was drawn.
 */
#include "ui/kit/theme.h"
#include "ui/meters/meter_parts.h"
#include "ui/meters/upright_gradient_bars.h"
#include "ui/view_models/spectrum_presentation.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zelvor::ui {
namespace {

/// The largest difference in any colour channel of any pixel between two pictures of one size,
/// and where it is.
struct Difference
{
    int most = 0;
    QPoint at;
};

// Both pictures must have the same size, as the bounds are taken from the first alone. Equal
// pictures give 0 at the origin, and among equal differences the first in row order is kept.
Difference difference(const QImage& a, const QImage& b)
{
    Difference found;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)),
                                       std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            if (most > found.most) {
                found = {most, {x, y}};
            }
        }
    }
    return found;
}

TEST(UprightGradientBars, DrawsWhatThePaintersAntiAliasedGradientFillDraws)
{
    struct Case
    {
        const char* name;
        QRectF bar;
        qreal ratio;
    };
    const std::array cases{
        Case{"whole pixels", {4, 8, 6, 56}, 1.0},
        Case{"fractional edges", {3.3, 20.6, 5.45, 43.4}, 1.0},
        Case{"thinner than a pixel", {10.25, 30.5, 0.6, 33.5}, 1.0},
        Case{"a sliver of height", {7.5, 63.7, 5.2, 0.3}, 1.0},
        Case{"the whole height", {0.0, 0.0, 6.3, 64.0}, 1.0},
        Case{"past the edges", {-2.5, -3.0, 8.0, 70.0}, 1.0},
        Case{"on a display of twice the density", {3.3, 20.6, 5.45, 43.4}, 2.0},
    };
    const UprightGradientBars bars(kSpectrumGradient);
    const QBrush gradient = meterGradient(kSpectrumGradient, Qt::Vertical);
    const QColor background(236, 236, 236);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bar is given in logical units and the picture in pixels: at ratio 2 the 16 by 64
        // area has 32 by 128 pixels.
        QImage expected(QSize(16, 64) * c.ratio, QImage::Format_RGB32);
        expected.setDevicePixelRatio(c.ratio);
        expected.fill(background);
        // Copied before anything is painted, so both start with the same size, density and
        // background.
        QImage drawn = expected.copy();
        {
            // The inner scope ends the painter before the picture is read.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillRect(c.bar, gradient);
        }
        bars.draw(drawn, c.bar);
        const Difference found = difference(expected, drawn);
        // The painter's coverage and gradient tables round a little differently: a few steps in
        // 255 are invisible, a wrong colour or edge is tens.
        EXPECT_LE(found.most, 4) << "at " << found.at.x() << "," << found.at.y();
        QImage blank = drawn.copy();
        blank.fill(background);
        // The blank picture is the background alone, so a bar that stands out nowhere by more than
        // 20 fails.
        EXPECT_GT(difference(blank, drawn).most, 20) << "no bar was drawn";
    }
}

} // namespace
} // namespace zelvor::ui
