#include "ui/meters/gradient_bars.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

namespace {

/// Columns across a corner pixel whose heights measure its cover.
constexpr int kCornerColumns = 16;

/// `over` laid over `under` at `alpha` (0 to 256) of its strength; both opaque.
QRgb mix(QRgb over, QRgb under, int alpha)
{
    const auto channel = [alpha](int a, int b) {
        return b + (((a - b) * alpha) >> 8);
    };
    return qRgb(channel(qRed(over), qRed(under)),
                channel(qGreen(over), qGreen(under)),
                channel(qBlue(over), qBlue(under)));
}

/// How much of the pixel from `pixel` to `pixel` + 1 the span from `from` to `to` covers.
double overlap(int pixel, double from, double to)
{
    return std::clamp(std::min(double(pixel) + 1.0, to) - std::max(double(pixel), from), 0.0, 1.0);
}

} // namespace

GradientBars::GradientBars(const QGradientStops& stops, Qt::Orientation orientation, double radius)
    : m_orientation(orientation), m_radius(radius)
{
    // One row as wide as the table, filled by the painter with the gradient lying from the bar's
    // start (left) to its end (right): its pixel centres are the table's sample points.
    QImage row(kColours, 1, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, kColours, 0);
    gradient.setStops(stops);
    {
        QPainter painter(&row);
        painter.fillRect(row.rect(), gradient);
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(row.constScanLine(0));
    std::copy(pixels, pixels + kColours, m_colours.begin());
}

double GradientBars::cornerCover(int x, int y, const QRectF& bar, QSizeF radii)
{
    // Column by column across the pixel, the rounded bar's exact height there.
    double cover = 0.0;
    for (int i = 0; i < kCornerColumns; ++i) {
        const double at = double(x) + (double(i) + 0.5) / kCornerColumns;
        if (at < bar.left() || at >= bar.right()) {
            continue;
        }
        double inward = 0.0; // how far into a rounding, as a share of its width
        if (at < bar.left() + radii.width()) {
            inward = (bar.left() + radii.width() - at) / radii.width();
        } else if (at > bar.right() - radii.width()) {
            inward = (at - (bar.right() - radii.width())) / radii.width();
        }
        const double cut = radii.height() * (1.0 - std::sqrt(std::max(0.0, 1.0 - inward * inward)));
        cover += overlap(y, bar.top() + cut, bar.bottom() - cut);
    }
    return cover / kCornerColumns;
}

void GradientBars::draw(QImage& image, const QRectF& logicalBar) const
{
    if (logicalBar.isEmpty() || image.format() != QImage::Format_RGB32) {
        return;
    }
    const double ratio = image.devicePixelRatio();
    const QRectF bar(logicalBar.topLeft() * ratio, logicalBar.size() * ratio);
    // The painter shrinks a rounding that does not fit the bar, on each axis alone.
    const QSizeF radii(std::min(m_radius * ratio, bar.width() / 2.0),
                       std::min(m_radius * ratio, bar.height() / 2.0));
    const bool rounded = m_radius > 0.0;
    const bool upright = m_orientation == Qt::Vertical;
    const double length = upright ? bar.height() : bar.width();
    const auto colourAt = [&](int pixel) {
        // The colour at the pixel's centre: 0 at the bar's start, 1 at its end.
        const double centre = double(pixel) + 0.5;
        const double along =
            upright ? (bar.bottom() - centre) / length : (centre - bar.left()) / length;
        return m_colours[std::size_t(std::clamp(int(along * kColours), 0, kColours - 1))];
    };
    const int firstColumn = std::max(0, int(std::floor(bar.left())));
    const int lastColumn = std::min(image.width() - 1, int(std::ceil(bar.right())) - 1);
    const int firstRow = std::max(0, int(std::floor(bar.top())));
    const int lastRow = std::min(image.height() - 1, int(std::ceil(bar.bottom())) - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        const double rowCover = overlap(y, bar.top(), bar.bottom());
        const bool cornerRow = rounded && (double(y) < bar.top() + radii.height() ||
                                           double(y) + 1.0 > bar.bottom() - radii.height());
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = firstColumn; x <= lastColumn; ++x) {
            const bool corner = cornerRow && (double(x) < bar.left() + radii.width() ||
                                              double(x) + 1.0 > bar.right() - radii.width());
            const double cover = corner ? cornerCover(x, y, bar, radii)
                                        : rowCover * overlap(x, bar.left(), bar.right());
            const int alpha = int(std::lround(cover * 256.0));
            const QRgb colour = colourAt(upright ? y : x);
            line[x] = alpha >= 256 ? colour : mix(colour, line[x], alpha);
        }
    }
}

} // namespace zelvor::ui
