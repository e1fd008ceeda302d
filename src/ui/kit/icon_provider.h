#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace zelvor::ui {

/// The windows' symbols by name ("antenna.radiowaves.left.and.right", "mic.slash.fill", …),
/// drawn from the application's own SVG drawings in one colour, the tint. A name without a
/// drawing gives a question mark in a circle (and a debug message, once per name), so a missing
/// drawing shows as such instead of as nothing.
///
/// The drawings are in kit/icons (its README says how they are drawn). Rendered pixmaps are kept
/// in QPixmapCache by name, size, colour and pixel ratio.
///
/// Thread: main.
class IconProvider final
{
public:
    IconProvider() = delete;

    /// The symbol as an icon that draws itself sharp at any size and pixel ratio; dimmed when
    /// shown disabled.
    static QIcon icon(const QString& symbol, const QColor& tint);
    /// The symbol drawn in `tint` (its opacity included) in `logicalSize` at the given pixel
    /// ratio: the pixmap has logicalSize × devicePixelRatio pixels and that ratio.
    static QPixmap pixmap(const QString& symbol,
                          QSize logicalSize,
                          const QColor& tint,
                          qreal devicePixelRatio = 1.0);
    /// Whether there is a drawing for the symbol.
    static bool has(const QString& symbol);
    /// Every symbol with a drawing, sorted.
    static QStringList symbols();
};

} // namespace zelvor::ui
