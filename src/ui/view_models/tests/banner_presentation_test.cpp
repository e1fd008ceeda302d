/*
 * Compares the three banners shown above the window's content, for an error, for silence and for
 * stream health, with their expected texts, symbols and colours. The functions under test turn
 * plain arguments into a BannerPresentation, so the tests need no broadcast and share no state.
 */
#include "ui/view_models/banner_presentation.h"

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

TEST(BannerPresentationTest, TheErrorBannerTakesItsIconAndColourFromTheSeverity)
{
    const struct
    {
        BroadcasterErrorSeverity severity;
        const char16_t* icon;
        ThemeColor colour;
        ThemeColor foreground;
    } cases[] = {
        {BroadcasterErrorSeverity::warning,
         u"exclamationmark.triangle.fill",
         ThemeColor::orange,
         ThemeColor::darkText},
        {BroadcasterErrorSeverity::error,
         u"exclamationmark.triangle.fill",
         ThemeColor::red,
         ThemeColor::white},
        {BroadcasterErrorSeverity::critical,
         u"xmark.octagon.fill",
         ThemeColor::darkRed,
         ThemeColor::white},
    };
    for (const auto& c : cases) {
        const BannerPresentation banner = presentErrorBanner(u"Disk full"_s, c.severity);
        EXPECT_EQ(banner.iconSymbol, QString::fromUtf16(c.icon));
        EXPECT_EQ(banner.colour, c.colour);
        EXPECT_EQ(banner.foreground, c.foreground);
        EXPECT_EQ(banner.text, u"Disk full"_s);
        EXPECT_EQ(banner.maxLines, 3);
        EXPECT_EQ(banner.accessibleLabel, u"Error: Disk full"_s) << "the same for every severity";
        EXPECT_EQ(banner.dismissHelp, u"Dismiss error"_s);
    }
    // Without a message a banner is still returned, with empty text and a label that ends after
    // its prefix. Whether to show it is left to the caller.
    const BannerPresentation none =
        presentErrorBanner(std::nullopt, BroadcasterErrorSeverity::error);
    EXPECT_EQ(none.text, QString());
    EXPECT_EQ(none.accessibleLabel, u"Error: "_s);
}

TEST(BannerPresentationTest, DeadAirCountsWholeSecondsAndCannotBeDismissed)
{
    // Seconds are cut, not rounded: 12.9 reads as 12, in both the short text and the spoken label,
    // and 0.4 reads as 0.
    const BannerPresentation banner = presentDeadAirBanner(12.9);
    EXPECT_EQ(banner.iconSymbol, u"speaker.slash.fill"_s);
    EXPECT_EQ(banner.colour, ThemeColor::orange);
    EXPECT_EQ(banner.foreground, ThemeColor::darkText) << "white is unreadable on orange";
    EXPECT_EQ(banner.text, u"Dead Air Detected"_s);
    EXPECT_EQ(banner.detail, u"No audio for 12s"_s);
    EXPECT_EQ(banner.accessibleLabel, u"Dead air detected. No audio for 12 seconds."_s);
    // An absent help text, not an empty one, marks the banner as one that cannot be dismissed.
    EXPECT_FALSE(banner.dismissHelp);
    EXPECT_EQ(presentDeadAirBanner(0.4).detail, u"No audio for 0s"_s);
}

TEST(BannerPresentationTest, TheHealthWarningShowsTwoLinesAndKeepsTheWholeMessageForReading)
{
    // Three lines against a limit of two: the text is handed over whole with maxLines beside it,
    // so shortening is the view's work and the spoken label loses nothing.
    const QString message = u"Upload is slow.\nFrames are being dropped.\nCheck the network."_s;
    const BannerPresentation banner = presentHealthBanner(message);
    EXPECT_EQ(banner.iconSymbol, u"exclamationmark.triangle.fill"_s);
    EXPECT_EQ(banner.colour, ThemeColor::yellow);
    EXPECT_EQ(banner.foreground, ThemeColor::darkText) << "white is unreadable on yellow";
    EXPECT_EQ(banner.text, message);
    EXPECT_EQ(banner.maxLines, 2);
    EXPECT_EQ(banner.accessibleLabel, u"Health warning: "_s + message);
    EXPECT_EQ(banner.dismissHelp, u"Dismiss warning"_s);
}

} // namespace
} // namespace zelvor::ui
