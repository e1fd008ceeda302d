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
/// text and surface colours come from the palette passed in. Every text colour reads on the
/// window and on the cards: secondary and tertiary labels are as faint as the palette allows for
/// that, and textColor() deepens or lightens a signal colour until it does.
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
    /// The colour for text named `name` on the window or on a card: color(), moved toward black
    /// on light backgrounds and toward white on dark ones until it reaches kTextContrast against
    /// both. White and near-black text, which stand on fills of their own, are as color().
    static QColor textColor(ThemeColor name, const QPalette& palette = QApplication::palette());
    /// The fill of a prominent (primary) button, under white text.
    static QColor prominentFill(const QPalette& palette = QApplication::palette());
    /// The fill of a button that destroys something, under white text.
    static QColor destructiveFill(const QPalette& palette = QApplication::palette());

    /// The contrast ratio of two opaque colours, from 1 (the same) to 21 (black on white), by
    /// their relative luminance as the web's accessibility guidelines define it.
    static double contrast(const QColor& first, const QColor& second);
    /// `palette` with selections readable whether or not their list has the keyboard focus: a
    /// list without it draws its selection in the Inactive colours, which some palettes make a
    /// pale fill under the same white text. Where the Inactive text reads worse on its fill than
    /// the Active text does on its own, and below kTextContrast, both are taken from the Active
    /// group; a readable Inactive selection keeps its own look.
    static QPalette readableSelection(QPalette palette);
    /// The least contrast text must have on its background to be read at body sizes; large
    /// text (18 points, or 14 bold) needs kLargeTextContrast.
    static constexpr double kTextContrast = 4.5;
    static constexpr double kLargeTextContrast = 3.0;
};

} // namespace zelvor::ui
