#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zelvor::ui {
namespace {

TEST(Theme, DarkRedIsExactlySixTenthsRed)
{
    EXPECT_EQ(Theme::color(ThemeColor::darkRed), QColor::fromRgbF(0.6F, 0.0F, 0.0F));
    EXPECT_EQ(Theme::color(ThemeColor::darkRed).rgb(), qRgb(153, 0, 0));
}

TEST(Theme, SecondaryAndTertiaryLabelsAreTheLabelFainter)
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, QColor(0x10, 0x20, 0x30));
    const QColor label = Theme::color(ThemeColor::label, palette);
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, palette);
    const QColor tertiary = Theme::color(ThemeColor::tertiaryLabel, palette);
    EXPECT_EQ(label, QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(secondary.rgb(), label.rgb());
    EXPECT_EQ(tertiary.rgb(), label.rgb());
    EXPECT_LT(secondary.alpha(), label.alpha());
    EXPECT_LT(tertiary.alpha(), secondary.alpha());
}

TEST(Theme, TextStylesScaleFromTheApplicationFont)
{
    const qreal body = Theme::font(Theme::FontRole::body).pointSizeF();
    EXPECT_EQ(body, QApplication::font().pointSizeF());
    EXPECT_GT(Theme::font(Theme::FontRole::title2).pointSizeF(), body);
    EXPECT_LT(Theme::font(Theme::FontRole::caption2).pointSizeF(),
              Theme::font(Theme::FontRole::caption).pointSizeF());
    EXPECT_GE(Theme::font(Theme::FontRole::headline).weight(), QFont::Bold);
    EXPECT_EQ(Theme::monospacedDigits(Theme::FontRole::caption).pointSizeF(),
              Theme::font(Theme::FontRole::caption).pointSizeF());
}

} // namespace
} // namespace zelvor::ui

namespace zelvor::ui {
namespace {

double relativeLuminance(const QColor& colour)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

TEST(Theme, SignalColouredTextCanBeReadOnALightBackgroundAndStaysBrightOnADarkOne)
{
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    for (ThemeColor name : {ThemeColor::green, ThemeColor::yellow, ThemeColor::orange}) {
        const double contrast = 1.05 / (relativeLuminance(Theme::textColor(name, light)) + 0.05);
        EXPECT_GE(contrast, 4.5) << int(name);
        EXPECT_EQ(Theme::textColor(name, dark), Theme::color(name, dark));
    }
    EXPECT_EQ(Theme::textColor(ThemeColor::red, light), Theme::color(ThemeColor::red, light));
}

} // namespace
} // namespace zelvor::ui
