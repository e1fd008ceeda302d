#include "ui/kit/theme.h"
#include "ui/meters/gradient_bars.h"
#include "ui/meters/meter_parts.h"
#include "ui/view_models/level_meter_presentation.h"
#include "ui/view_models/spectrum_presentation.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zelvor::ui {
namespace {

/// The largest difference in any colour channel of any pixel between two pictures of one size
/// (and where it is), in the corners of a rounded bar and elsewhere.
struct Difference
{
    int most = 0;
    QPoint at;
    int mostInCorners = 0;
};

/// Pixels within a pixel of `bar`'s rounded corners (in device pixels), or none.
bool inCorner(QPoint pixel, const QRectF& bar, double radius)
{
    if (radius <= 0.0) {
        return false;
    }
    const auto near = [](double at, double from, double to) {
        return at + 1.0 >= from - 1.0 && at <= to + 1.0;
    };
    const double x = pixel.x();
    const double y = pixel.y();
    return (near(x, bar.left(), bar.left() + radius) ||
            near(x, bar.right() - radius, bar.right())) &&
           (near(y, bar.top(), bar.top() + radius) || near(y, bar.bottom() - radius, bar.bottom()));
}

Difference difference(const QImage& a, const QImage& b, const QRectF& bar = {}, double radius = 0)
{
    Difference found;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)),
                                       std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            if (inCorner({x, y}, bar, radius)) {
                found.mostInCorners = std::max(found.mostInCorners, most);
            } else if (most > found.most) {
                found.most = most;
                found.at = {x, y};
            }
        }
    }
    return found;
}

TEST(GradientBars, DrawWhatThePaintersAntiAliasedFillOfTheRoundedBarDraws)
{
    // The spectrum's upright square bars, the level meter's lying gradient bars and the loudness
    // meter's lying bars of one colour, each drawn as those views drew them with the painter.
    const QBrush upright = meterGradient(kSpectrumGradient, Qt::Vertical);
    const QBrush lying = meterGradient(kLevelGradient, Qt::Horizontal);
    const QBrush plain(Theme::color(ThemeColor::yellow));
    struct Case
    {
        const char* name;
        const QBrush* brush;
        Qt::Orientation orientation;
        double radius;
        QRectF bar;
        qreal ratio;
    };
    const std::array cases{
        Case{"upright, whole pixels", &upright, Qt::Vertical, 0, {4, 8, 6, 56}, 1},
        Case{"upright, fractional edges", &upright, Qt::Vertical, 0, {3.3, 20.6, 5.45, 43.4}, 1},
        Case{"upright, under a pixel wide", &upright, Qt::Vertical, 0, {10.25, 30.5, 0.6, 33.5}, 1},
        Case{"upright, a sliver high", &upright, Qt::Vertical, 0, {7.5, 63.7, 5.2, 0.3}, 1},
        Case{"upright, past the edges", &upright, Qt::Vertical, 0, {-2.5, -3.0, 8.0, 70.0}, 1},
        Case{"upright, double density", &upright, Qt::Vertical, 0, {3.3, 20.6, 5.45, 43.4}, 2},
        Case{"lying, rounded", &lying, Qt::Horizontal, 2, {20, 1, 180.4, 12}, 1},
        Case{"lying, half-pixel top", &lying, Qt::Horizontal, 2, {20, 1.5, 97.7, 12}, 1},
        Case{"lying, shorter than round", &lying, Qt::Horizontal, 2, {20, 1, 2.6, 12}, 1},
        Case{"lying, one colour", &plain, Qt::Horizontal, 2, {20, 1.5, 143.3, 12}, 1},
        Case{"lying, double density", &lying, Qt::Horizontal, 2, {20, 1.5, 97.7, 12}, 2},
    };
    const QColor background(236, 236, 236);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSize size = c.orientation == Qt::Vertical ? QSize(16, 64) : QSize(220, 15);
        QImage expected(size * c.ratio, QImage::Format_RGB32);
        expected.setDevicePixelRatio(c.ratio);
        expected.fill(background);
        QImage drawn = expected.copy();
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(*c.brush);
            if (c.radius > 0.0) {
                painter.drawRoundedRect(c.bar, c.radius, c.radius);
            } else {
                painter.fillRect(c.bar, *c.brush);
            }
        }
        const QGradientStops stops =
            c.brush->gradient() != nullptr
                ? c.brush->gradient()->stops()
                : QGradientStops{{0.0, c.brush->color()}, {1.0, c.brush->color()}};
        GradientBars(stops, c.orientation, c.radius).draw(drawn, c.bar);
        const Difference found =
            difference(expected,
                       drawn,
                       QRectF(c.bar.topLeft() * c.ratio, c.bar.size() * c.ratio),
                       c.radius * c.ratio);
        // The painter's gradient tables round a little differently, which shows most where the
        // gradient is steepest: a few steps in 255 are invisible, a wrong colour or edge is tens.
        // Its corners are a few straight segments where ours are round, which shows as up to a
        // tenth of a corner pixel's cover.
        EXPECT_LE(found.most, 10) << "at " << found.at.x() << "," << found.at.y();
        EXPECT_LE(found.mostInCorners, 24);
        QImage blank = drawn.copy();
        blank.fill(background);
        EXPECT_GT(difference(blank, drawn).most, 20) << "no bar was drawn";
    }
}

} // namespace
} // namespace zelvor::ui
