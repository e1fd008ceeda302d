#include "ui/kit/theme.h"

#include <QFontDatabase>

#include <algorithm>

namespace zelvor::ui {

namespace {

/// Secondary and tertiary text: the label colour at these opacities.
constexpr qreal kSecondaryLabelOpacity = 0.55;
constexpr qreal kTertiaryLabelOpacity = 0.3;

/// Each text style's size relative to the application font's (body).
qreal scale(Theme::FontRole role)
{
    using Role = Theme::FontRole;
    switch (role) {
    case Role::largeTitle:
        return 2.0;
    case Role::title:
        return 1.7;
    case Role::title2:
        return 1.4;
    case Role::title3:
        return 1.25;
    case Role::headline:
    case Role::body:
        return 1.0;
    case Role::callout:
        return 0.95;
    case Role::subheadline:
        return 0.9;
    case Role::footnote:
    case Role::caption:
        return 0.85;
    case Role::caption2:
        return 0.8;
    }
    return 1.0;
}

/// `font` resized for the role from `base` (the application font) and given the weight.
QFont styled(QFont font, const QFont& base, Theme::FontRole role, QFont::Weight weight)
{
    const qreal factor = scale(role);
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else {
        font.setPixelSize(std::max(1, qRound(base.pixelSize() * factor)));
    }
    if (role == Theme::FontRole::headline) {
        weight = std::max(weight, QFont::Bold);
    }
    font.setWeight(weight);
    return font;
}

} // namespace

QColor Theme::color(ThemeColor name, const QPalette& palette)
{
    switch (name) {
    case ThemeColor::green:
        return QColor(0x2f, 0xb8, 0x4f);
    case ThemeColor::yellow:
        return QColor(0xf5, 0xc4, 0x00);
    case ThemeColor::orange:
        return QColor(0xf2, 0x8c, 0x00);
    case ThemeColor::red:
        return QColor(0xeb, 0x3b, 0x30);
    case ThemeColor::darkRed:
        return QColor::fromRgbF(0.6F, 0.0F, 0.0F);
    case ThemeColor::grey:
        return QColor(0x8a, 0x8a, 0x8f);
    case ThemeColor::purple:
        return QColor(0xa5, 0x4f, 0xd6);
    case ThemeColor::blue:
        return QColor(0x0a, 0x74, 0xf0);
    case ThemeColor::accent:
        return palette.color(QPalette::Highlight);
    case ThemeColor::white:
        return QColor(Qt::white);
    case ThemeColor::darkText:
        return QColor(0x1d, 0x1d, 0x1f);
    case ThemeColor::label:
        return palette.color(QPalette::WindowText);
    case ThemeColor::secondaryLabel:
        return withOpacity(palette.color(QPalette::WindowText), kSecondaryLabelOpacity);
    case ThemeColor::tertiaryLabel:
        return withOpacity(palette.color(QPalette::WindowText), kTertiaryLabelOpacity);
    case ThemeColor::windowBackground:
        return palette.color(QPalette::Window);
    case ThemeColor::controlBackground:
    case ThemeColor::textBackground:
        // Base, the background of lists and entry fields, for cards of controls too: it is what
        // a grouped box of controls stands on, and palettes set it apart from Window (white on
        // grey in light ones). AlternateBase is meant for every other row of a list and is often
        // within a shade of Window, so a card drawn in it would barely show.
        return palette.color(QPalette::Base);
    case ThemeColor::separator:
        return palette.color(QPalette::Mid);
    }
    return palette.color(QPalette::WindowText);
}

QFont Theme::font(FontRole role, QFont::Weight weight)
{
    const QFont base = QApplication::font();
    return styled(base, base, role, weight);
}

QFont Theme::monospacedDigits(FontRole role, QFont::Weight weight)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleHint(QFont::Monospace);
    return styled(fixed, QApplication::font(), role, weight);
}

QColor Theme::textColor(ThemeColor name, const QPalette& palette)
{
    const QColor colour = color(name, palette);
    constexpr int kLightBackground = 128;
    if (palette.color(QPalette::Window).lightness() <= kLightBackground) {
        return colour;
    }
    // Factors that bring each tone to about 4.5:1 against white.
    switch (name) {
    case ThemeColor::green:
        return colour.darker(185);
    case ThemeColor::yellow:
        return colour.darker(230);
    case ThemeColor::orange:
        return colour.darker(170);
    default:
        return colour;
    }
}

QColor Theme::withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(opacity, 0.0, 1.0)));
    return color;
}

} // namespace zelvor::ui
