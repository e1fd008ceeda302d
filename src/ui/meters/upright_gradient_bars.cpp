#include "ui/meters/upright_gradient_bars.h"

#include "ui/kit/theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zelvor::ui {

namespace {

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

UprightGradientBars::UprightGradientBars(std::span<const GradientStop> stops)
{
    // One row as wide as the table, filled by the painter with the gradient lying from left
    // (the bottom) to right (the top): its pixel centres are the table's sample points.
    QImage row(kColours, 1, QImage::Format_RGB32);
    QLinearGradient gradient(0, 0, kColours, 0);
    for (const GradientStop& stop : stops) {
        gradient.setColorAt(stop.location, Theme::color(stop.colour));
    }
    {
        QPainter painter(&row);
        painter.fillRect(row.rect(), gradient);
    }
    const auto* pixels = reinterpret_cast<const QRgb*>(row.constScanLine(0));
    std::copy(pixels, pixels + kColours, m_colours.begin());
}

void UprightGradientBars::draw(QImage& image, const QRectF& bar) const
{
    if (bar.isEmpty() || image.format() != QImage::Format_RGB32) {
        return;
    }
    const double ratio = image.devicePixelRatio();
    const double left = bar.left() * ratio;
    const double right = bar.right() * ratio;
    const double top = bar.top() * ratio;
    const double bottom = bar.bottom() * ratio;
    const double height = bottom - top;
    const int firstColumn = std::max(0, int(std::floor(left)));
    const int lastColumn = std::min(image.width() - 1, int(std::ceil(right)) - 1);
    const int firstRow = std::max(0, int(std::floor(top)));
    const int lastRow = std::min(image.height() - 1, int(std::ceil(bottom)) - 1);
    for (int y = firstRow; y <= lastRow; ++y) {
        // The colour at the pixel's centre, 0 at the bar's bottom and 1 at its top.
        const double along = (bottom - (double(y) + 0.5)) / height;
        const QRgb colour =
            m_colours[std::size_t(std::clamp(int(along * kColours), 0, kColours - 1))];
        const double rowCover = overlap(y, top, bottom);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = firstColumn; x <= lastColumn; ++x) {
            const int alpha = int(std::lround(rowCover * overlap(x, left, right) * 256.0));
            line[x] = alpha >= 256 ? colour : mix(colour, line[x], alpha);
        }
    }
}

} // namespace zelvor::ui
