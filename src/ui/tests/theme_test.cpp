/*
 * Tests the theme's colours, selection palettes and fonts, in many places by measuring contrast
 * instead of comparing fixed colours. Tests that depend on a palette build one and pass it in, so
 * the desktop's own colours do not decide the outcome. Colours that may be translucent are first
 * laid over their background with over(), because contrast is only meaningful between opaque
 * colours. One test works out luminance by itself instead of calling Theme::contrast, which gives
 * a second measure. The last test covers texts, buttons and banners under a light and a dark
 * palette.
 */
#include "ui/kit/theme.h"
#include "ui/kit/widget_building.h"
#include "ui/view_models/banner_presentation.h"

#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace zelvor::ui {
namespace {

TEST(Theme, DarkRedIsExactlySixTenthsRed)
{
    EXPECT_EQ(Theme::color(ThemeColor::darkRed), QColor::fromRgbF(0.6F, 0.0F, 0.0F));
    // 0.6 × 255 = 153, so the float colour lands on a whole 8-bit value.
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
    // rgb() leaves the alpha out, so these two lines compare the colour itself and the next two
    // its fading.
    EXPECT_EQ(secondary.rgb(), label.rgb());
    EXPECT_EQ(tertiary.rgb(), label.rgb());
    EXPECT_LT(secondary.alpha(), label.alpha());
    EXPECT_LT(tertiary.alpha(), secondary.alpha());
}

TEST(Theme, ASelectionReadsWithAndWithoutTheKeyboardFocus)
{
    struct Case
    {
        const char* what;
        QColor inactiveFill;
        QColor inactiveText;
        // True when readableSelection() must leave the inactive fill as given, false when it must
        // replace it.
        bool keepsItsOwn;
    };
    const QColor activeFill(0x30, 0x8c, 0xc6);
    const Case cases[] = {
        {"a pale fill under white text takes the focused look",
         QColor(0xd8, 0xd8, 0xd8),
         Qt::white,
         false},
        {"a mid grey under white text too", QColor(0x91, 0x91, 0x91), Qt::white, false},
        {"a pale fill under dark text keeps its own look",
         QColor(0xd8, 0xd8, 0xd8),
         QColor(0x1d, 0x1d, 0x1f),
         true},
        {"the focused look itself", activeFill, Qt::white, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPalette palette;
        palette.setColor(QPalette::Active, QPalette::Highlight, activeFill);
        palette.setColor(QPalette::Active, QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Inactive, QPalette::Highlight, c.inactiveFill);
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText, c.inactiveText);
        const QPalette readable = Theme::readableSelection(palette);
        const auto legibility = [&readable](QPalette::ColorGroup group) {
            return Theme::contrast(readable.color(group, QPalette::HighlightedText),
                                   readable.color(group, QPalette::Highlight));
        };
        // As well as the focused selection reads, or as well as any text must.
        EXPECT_GE(legibility(QPalette::Inactive),
                  std::min(Theme::kTextContrast, legibility(QPalette::Active)));
        EXPECT_EQ(readable.color(QPalette::Active, QPalette::Highlight), activeFill);
        // Whether the fill was kept has to match the case. In the last case the inactive fill
        // equals the active one, so keeping it and taking the focused look give the same answer,
        // true.
        EXPECT_EQ(readable.color(QPalette::Inactive, QPalette::Highlight) == c.inactiveFill,
                  c.keepsItsOwn);
    }
}

TEST(Theme, TextStylesScaleFromTheApplicationFont)
{
    // Sizes are compared with one another and with the application font, since that font differs
    // between platforms.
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

// Undoes the sRGB curve for each channel and weights the results; the weights add up to 1, so
// white gives 1 and black 0.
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
        // White has luminance 1, so 1.05 is 1 + 0.05. A ratio of 4.5 therefore asks for a text
        // luminance of at most 1.05 / 4.5 - 0.05, about 0.183.
        const double contrast = 1.05 / (relativeLuminance(Theme::textColor(name, light)) + 0.05);
        EXPECT_GE(contrast, 4.5) << int(name);
        EXPECT_EQ(Theme::textColor(name, dark), Theme::color(name, dark));
    }
    // Red is expected unchanged on a light window, where the loop lets the other three differ from
    // their plain colour.
    EXPECT_EQ(Theme::textColor(ThemeColor::red, light), Theme::color(ThemeColor::red, light));
}

} // namespace
} // namespace zelvor::ui

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

/// A dark palette as dark desktop themes set it: light text on a dark window, darker fields.
QPalette darkPalette()
{
    // setColor() without a group sets the role for the active, inactive and disabled groups alike,
    // so disabled text is not dimmer here.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
    return dark;
}

/// `colour` as it shows over the opaque `background`.
QColor over(const QColor& colour, const QColor& background)
{
    // The alpha is the share of the upper colour: black at 0.25 over white gives 0.75 in each
    // channel. The result is opaque and can go straight into Theme::contrast.
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

/// The lightest colour along the middle third of a button's middle row, where only its fill is.
QColor lightestFill(const QImage& button)
{
    // Starts from black, so any lighter pixel replaces it. The coordinates come from the image's
    // own size: at 100 × 32 pixels they are y = 16 and x from 33 to 65.
    QColor lightest(Qt::black);
    const int y = button.height() / 2;
    for (int x = button.width() / 3; x < 2 * button.width() / 3; ++x) {
        const QColor pixel = button.pixelColor(x, y);
        if (pixel.lightness() > lightest.lightness()) {
            lightest = pixel;
        }
    }
    return lightest;
}

TEST(Theme, EveryTextReadsOnItsBackgroundInLightAndDarkPalettes)
{
    // Fusion is named outright, so the light palette and the button drawing do not depend on the
    // desktop's style. The pointer owns it: QWidget::setStyle() does not take ownership, so it
    // must outlive the buttons below.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(u"Fusion"_s));
    ASSERT_NE(fusion, nullptr);
    const std::pair<const char*, QPalette> palettes[] = {
        {"light", fusion->standardPalette()},
        {"dark", darkPalette()},
    };
    // Text colours on the window and on the cards.
    const ThemeColor texts[] = {
        ThemeColor::label,
        ThemeColor::secondaryLabel,
        ThemeColor::tertiaryLabel,
        ThemeColor::green,
        ThemeColor::yellow,
        ThemeColor::orange,
        ThemeColor::red,
        ThemeColor::grey,
        ThemeColor::blue,
        ThemeColor::purple,
        ThemeColor::accent,
    };
    const ThemeColor backgrounds[] = {ThemeColor::windowBackground, ThemeColor::controlBackground};
    // The banners: their text on their fill, laid at its opacity over the window.
    const BannerPresentation banners[] = {
        presentErrorBanner(u"x"_s, broadcast::BroadcasterErrorSeverity::warning),
        presentErrorBanner(u"x"_s, broadcast::BroadcasterErrorSeverity::error),
        presentErrorBanner(u"x"_s, broadcast::BroadcasterErrorSeverity::critical),
        presentDeadAirBanner(12.0),
        presentHealthBanner(u"x"_s),
    };
    for (const auto& [name, palette] : palettes) {
        for (const ThemeColor background : backgrounds) {
            const QColor ground = Theme::color(background, palette);
            for (const ThemeColor text : texts) {
                // A text colour may be translucent, so it is blended with its ground before it is
                // measured; the raw colour would overstate the contrast.
                EXPECT_GE(Theme::contrast(over(Theme::textColor(text, palette), ground), ground),
                          Theme::kTextContrast)
                    << name << ": text " << int(text) << " on " << int(background);
            }
        }
        const QColor window = Theme::color(ThemeColor::windowBackground, palette);
        // palette is a structured binding, which a lambda may not capture by name before C++20,
        // hence the capture under a new name.
        const auto onWindow = [&window, &colours = palette](ThemeColor text) {
            return Theme::contrast(over(Theme::color(text, colours), window), window);
        };
        EXPECT_GT(onWindow(ThemeColor::secondaryLabel), onWindow(ThemeColor::tertiaryLabel))
            << name << ": secondary text stands out from tertiary";
        // A primary and a destructive button's white text on their fill as the style draws it
        // (lighter than the palette's colour), where it is lightest.
        for (const auto& [kind, style] :
             {std::pair{"primary", &setProminent}, std::pair{"destructive", &setDestructive}}) {
            // A fresh button for each kind keeps one helper's changes off the next. The helper
            // runs after the style and palette are set, and grab() then renders the widget without
            // it being shown.
            QPushButton button;
            button.setStyle(fusion.get());
            button.setPalette(palette);
            style(&button);
            button.resize(100, 32);
            EXPECT_GE(Theme::contrast(Theme::color(ThemeColor::white, palette),
                                      lightestFill(button.grab().toImage())),
                      Theme::kTextContrast)
                << name << ": a " << kind << " button";
        }
        for (const BannerPresentation& banner : banners) {
            // The banner's fill is blended with the window first, since the text is seen against
            // the mixture.
            const QColor fill = over(
                Theme::withOpacity(Theme::color(banner.colour, palette), kBannerOpacity), window);
            EXPECT_GE(Theme::contrast(Theme::color(banner.foreground, palette), fill),
                      Theme::kTextContrast)
                << name << ": " << banner.accessibleLabel.toStdString();
        }
    }
}

} // namespace
} // namespace zelvor::ui
