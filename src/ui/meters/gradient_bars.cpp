#include "ui/meters/gradient_bars.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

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

void copyBackground(const QImage& background, QImage& frame)
{
    if (frame.size() != background.size() || frame.format() != background.format() ||
        frame.devicePixelRatio() != background.devicePixelRatio()) {
        frame = QImage(background.size(), background.format());
        frame.setDevicePixelRatio(background.devicePixelRatio());
    }
    std::memcpy(frame.bits(), background.constBits(), std::size_t(background.sizeInBytes()));
}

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

void GradientBars::draw(QImage& image, const QRectF& logicalBar) const
{
    if (logicalBar.isEmpty() || image.format() != QImage::Format_RGB32) {
        return;
    }
    const double ratio = image.devicePixelRatio();
    const QRectF bar(logicalBar.topLeft() * ratio, logicalBar.size() * ratio);
    const int firstColumn = std::max(0, int(std::floor(bar.left())));
    const int lastColumn = std::min(image.width() - 1, int(std::ceil(bar.right())) - 1);
    const int firstRow = std::max(0, int(std::floor(bar.top())));
    const int lastRow = std::min(image.height() - 1, int(std::ceil(bar.bottom())) - 1);
    if (firstColumn > lastColumn || firstRow > lastRow) {
        return;
    }
    // The painter shrinks a rounding that does not fit the bar, on each axis alone.
    const double radiusAcross =
        m_radius > 0.0 ? std::min(m_radius * ratio, bar.width() / 2.0) : 0.0;
    const double radiusDown = m_radius > 0.0 ? std::min(m_radius * ratio, bar.height() / 2.0) : 0.0;
    const bool upright = m_orientation == Qt::Vertical;
    const double length = upright ? bar.height() : bar.width();
    const auto colourAt = [&](int pixel) {
        // The colour at the pixel's centre: 0 at the bar's start, 1 at its end.
        const double centre = double(pixel) + 0.5;
        const double along =
            upright ? (bar.bottom() - centre) / length : (centre - bar.left()) / length;
        return m_colours[std::size_t(std::clamp(int(along * kColours), 0, kColours - 1))];
    };
    const auto alphaOf = [](double cover) {
        return int(std::lround(cover * 256.0));
    };

    // Every column of the bar in one of three runs: the start and the end, where the bar covers
    // pixels in part or rounds off, and the middle, covered whole at every row but the first and
    // last. What the start and end columns cover is worked out once for all rows.
    const int middleFrom =
        std::clamp(int(std::ceil(bar.left() + radiusAcross)), firstColumn, lastColumn + 1);
    const int middleTo =
        std::clamp(int(std::floor(bar.right() - radiusAcross)) - 1, middleFrom - 1, lastColumn);
    m_columns.clear();
    for (int x = firstColumn; x <= lastColumn; ++x) {
        if (x == middleFrom && middleFrom <= middleTo) {
            x = middleTo; // the middle needs nothing worked out
            continue;
        }
        const double across = overlap(x, bar.left(), bar.right());
        Column column{x, across, alphaOf(across), colourAt(x), {}};
        // Sub-column by sub-column, how far the rounding cuts into the top and the bottom.
        for (int i = 0; i < kCornerColumns && radiusDown > 0.0; ++i) {
            const double at = double(x) + (double(i) + 0.5) / kCornerColumns;
            double cut = bar.height(); // beside the bar: none of it
            if (at >= bar.left() && at < bar.right()) {
                double inward = 0.0; // how far into a rounding, as a share of its width
                if (at < bar.left() + radiusAcross) {
                    inward = (bar.left() + radiusAcross - at) / radiusAcross;
                } else if (at > bar.right() - radiusAcross) {
                    inward = (at - (bar.right() - radiusAcross)) / radiusAcross;
                }
                cut = radiusDown * (1.0 - std::sqrt(std::max(0.0, 1.0 - inward * inward)));
            }
            column.cuts[std::size_t(i)] = cut;
        }
        m_columns.push_back(column);
    }
    // A lying bar's colours change along the row only: the middle's are worked out once.
    if (!upright) {
        m_middleColours.resize(std::size_t(std::max(0, middleTo - middleFrom + 1)));
        for (int x = middleFrom; x <= middleTo; ++x) {
            m_middleColours[std::size_t(x - middleFrom)] = colourAt(x);
        }
    }

    for (int y = firstRow; y <= lastRow; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double rowCover = overlap(y, bar.top(), bar.bottom());
        const bool roundingRow = radiusDown > 0.0 && (double(y) < bar.top() + radiusDown ||
                                                      double(y) + 1.0 > bar.bottom() - radiusDown);
        // Rows covered whole and clear of the rounding take what their columns cover across.
        const bool whole = rowCover >= 1.0 && !roundingRow;
        const QRgb rowColour = upright ? colourAt(y) : 0;
        for (const Column& column : m_columns) {
            int alpha = column.alpha;
            if (!whole) {
                double cover = rowCover * column.cover;
                if (roundingRow) {
                    cover = 0.0;
                    for (const double cut : column.cuts) {
                        cover += overlap(y, bar.top() + cut, bar.bottom() - cut);
                    }
                    cover /= kCornerColumns;
                }
                alpha = alphaOf(cover);
            }
            const QRgb colour = upright ? rowColour : column.colour;
            line[column.x] = alpha >= 256 ? colour : mix(colour, line[column.x], alpha);
        }
        if (middleFrom > middleTo) {
            continue;
        }
        const int alpha = alphaOf(rowCover);
        if (alpha >= 256 && upright) {
            std::fill(line + middleFrom, line + middleTo + 1, rowColour);
        } else if (alpha >= 256) {
            std::copy(m_middleColours.begin(), m_middleColours.end(), line + middleFrom);
        } else {
            for (int x = middleFrom; x <= middleTo; ++x) {
                const QRgb colour =
                    upright ? rowColour : m_middleColours[std::size_t(x - middleFrom)];
                line[x] = mix(colour, line[x], alpha);
            }
        }
    }
}

} // namespace zelvor::ui
