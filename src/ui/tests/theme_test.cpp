#include "ui/kit/theme.h"

#include <gtest/gtest.h>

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
