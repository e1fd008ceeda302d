#pragma once

#include "ui/view_models/theme_color.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPalette>

namespace zelvor::ui {

/// The look the windows share: the colours that view models name (ThemeColor) as colours of a
/// palette, and text styles as fonts sized from the application's font, so every window follows
/// the desktop's palette and font size.
///
/// Status colours (green, red, …) are fixed tones that read on light and dark backgrounds alike;
/// text and surface colours come from the palette passed in.
///
/// Thread: main.
class Theme final
{
public:
    Theme() = delete;

    /// The colour that `name` stands for, in `palette` (a widget passes its own palette()).
    static QColor color(ThemeColor name, const QPalette& palette = QApplication::palette());

    /// Text styles, largest first. body is the application font's size; headline is body in bold.
    enum class FontRole
    {
        largeTitle,
        title,
        title2,
        title3,
        headline,
        body,
        callout,
        subheadline,
        footnote,
        caption,
        caption2,
    };

    /// The application font at the role's size and the given weight (headline is never lighter
    /// than bold).
    static QFont font(FontRole role, QFont::Weight weight = QFont::Normal);
    /// The role's size in the desktop's fixed-pitch font, so figures that change (times, levels,
    /// byte counts) keep their width.
    static QFont monospacedDigits(FontRole role, QFont::Weight weight = QFont::Normal);

    /// `color` with its opacity multiplied by `opacity` (clamped to 0…1).
    static QColor withOpacity(QColor color, qreal opacity);
    /// The colour for text named `name`: on a light background the bright signal colours
    /// (green, yellow, orange) are deepened until text in them can be read; otherwise as color().
    static QColor textColor(ThemeColor name, const QPalette& palette = QApplication::palette());
};

} // namespace zelvor::ui
