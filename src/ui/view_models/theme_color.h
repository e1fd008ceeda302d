#pragma once

// Colours as the views name them. View models say which colour a thing has; the widgets' theme
// turns the name into a colour of the running palette, so tests compare names, never pixels.

namespace zelvor::ui {

enum class ThemeColor
{
    // Status and signal colours.
    green,
    yellow,
    orange,
    red,
    /// A dark red (sRGB 0.6, 0, 0): critical errors.
    darkRed,
    grey,
    purple,
    blue,
    /// The desktop's highlight colour.
    accent,
    white,
    /// Near-black text that stays dark in every palette: text on light fills.
    darkText,
    // Text on the window's background, by emphasis.
    label,
    secondaryLabel,
    tertiaryLabel,
    // Surfaces.
    windowBackground,
    controlBackground,
    textBackground,
    separator,
};

} // namespace zelvor::ui
