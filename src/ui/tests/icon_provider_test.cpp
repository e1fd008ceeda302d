/*
 * Checks the icon provider by its names and by the pixels it draws. One list of symbol names feeds
 * two tests: the provider must know exactly those names, and draw each in a given tint at two
 * sizes. Pictures are judged by two helpers, one comparing the colour of the solid pixels with the
 * tint, the other finding the strongest opacity. The remaining tests cover names without a
 * drawing, pixel ratio, a translucent tint and the disabled look.
 */
#include "ui/kit/icon_provider.h"
#include "ui/kit/screenshot_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

/// Every symbol the windows name.
const QStringList kSymbols = {
    u"antenna.radiowaves.left.and.right"_s,
    u"antenna.radiowaves.left.and.right.slash"_s,
    u"app"_s,
    u"arrow.clockwise"_s,
    u"arrow.down.circle.fill"_s,
    u"arrow.triangle.2.circlepath"_s,
    u"arrow.up.circle"_s,
    u"cable.connector"_s,
    u"calendar"_s,
    u"checkmark.circle.fill"_s,
    u"clock"_s,
    u"clock.arrow.circlepath"_s,
    u"clock.badge.checkmark"_s,
    u"cylinder.split.1x2"_s,
    u"doc"_s,
    u"doc.badge.gearshape"_s,
    u"doc.on.doc"_s,
    u"doc.richtext.fill"_s,
    u"exclamationmark.circle.fill"_s,
    u"exclamationmark.triangle"_s,
    u"exclamationmark.triangle.fill"_s,
    u"folder"_s,
    u"gearshape"_s,
    u"guitars"_s,
    u"heart.text.square"_s,
    u"info.circle.fill"_s,
    u"keyboard"_s,
    u"macbook.and.iphone"_s,
    u"macwindow"_s,
    u"menubar.rectangle"_s,
    u"mic"_s,
    u"mic.fill"_s,
    u"mic.slash"_s,
    u"mic.slash.fill"_s,
    u"minus"_s,
    u"music.note"_s,
    u"music.note.list"_s,
    u"network"_s,
    u"person"_s,
    u"person.2"_s,
    u"person.2.fill"_s,
    u"person.crop.circle.badge.checkmark"_s,
    u"person.crop.circle.badge.questionmark"_s,
    u"play"_s,
    u"play.circle"_s,
    u"play.fill"_s,
    u"plus"_s,
    u"plus.square.on.square"_s,
    u"power"_s,
    u"record.circle"_s,
    u"server.rack"_s,
    u"slider.horizontal.3"_s,
    u"speaker.slash.fill"_s,
    u"speaker.wave.1"_s,
    u"speaker.wave.2"_s,
    u"speedometer"_s,
    u"square.and.arrow.down"_s,
    u"square.and.arrow.up"_s,
    u"square.stack.3d.up"_s,
    u"stop.circle.fill"_s,
    u"stop.fill"_s,
    u"textformat"_s,
    u"trash"_s,
    u"wand.and.stars"_s,
    u"waveform"_s,
    u"waveform.badge.magnifyingglass"_s,
    u"waveform.badge.mic"_s,
    u"waveform.circle"_s,
    u"waveform.path"_s,
    u"wifi"_s,
    u"wrench.and.screwdriver"_s,
    u"xmark.circle.fill"_s,
    u"xmark.octagon"_s,
    u"xmark.octagon.fill"_s,
};

// Its channels (30, 144, 80) lie far further apart than the 3 steps drawnIn() allows, so swapped
// channels or a plain black drawing fail.
const QColor kTint(0x1e, 0x90, 0x50);

/// Whether `image` shows something, and all it shows (every pixel at least half opaque) is
/// `tint`, give or take the rounding of antialiased edges.
testing::AssertionResult drawnIn(const QImage& image, const QColor& tint)
{
    if (isBlank(image)) {
        return testing::AssertionFailure() << "blank";
    }
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    int solid = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor pixel = pixels.pixelColor(x, y);
            // Faint pixels can't be held to the tint: where colours are stored multiplied by
            // alpha, a rounding of half a step grows to about 1 at alpha 128 but to nearly 13 at
            // alpha 10.
            if (pixel.alpha() < 128) {
                continue;
            }
            ++solid;
            const int off = std::max({std::abs(pixel.red() - tint.red()),
                                      std::abs(pixel.green() - tint.green()),
                                      std::abs(pixel.blue() - tint.blue())});
            if (off > 3) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << pixel.name().toStdString()
                       << ", not " << tint.name().toStdString();
            }
        }
    }
    // The loop skips faint pixels, so a picture made only of those would otherwise pass without
    // one colour compared.
    if (solid == 0) {
        return testing::AssertionFailure() << "no pixel is at least half opaque";
    }
    return testing::AssertionSuccess();
}

// The alpha of the most opaque pixel, 0 for an image without pixels. Taking the maximum keeps
// fainter antialiased edges out of the result.
int maxAlpha(const QImage& image)
{
    int most = 0;
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            most = std::max(most, qAlpha(pixels.pixel(x, y)));
        }
    }
    return most;
}

TEST(IconProvider, HasADrawingForEachSymbolTheWindowsNameAndNoOther)
{
    QStringList expected = kSymbols;
    // Only the expected names are sorted, so symbols() must itself answer in this order; a
    // duplicate fails too. A symbol added to the provider has to be added to kSymbols as well.
    expected.sort();
    EXPECT_EQ(IconProvider::symbols().join(u'\n').toStdString(),
              expected.join(u'\n').toStdString());
}

TEST(IconProvider, EverySymbolShowsInItsTintAtSixteenAndTwentyFourPixels)
{
    for (const QString& symbol : kSymbols) {
        // Asked separately because an unknown name is drawn in the tint too, as a question mark,
        // and would pass the pixel check below.
        EXPECT_TRUE(IconProvider::has(symbol)) << symbol.toStdString();
        for (const int size : {16, 24}) {
            const QPixmap pixmap = IconProvider::pixmap(symbol, QSize(size, size), kTint);
            EXPECT_EQ(pixmap.size(), QSize(size, size));
            EXPECT_TRUE(drawnIn(pixmap.toImage(), kTint)) << symbol.toStdString() << " at " << size;
        }
    }
}

TEST(IconProvider, ASymbolWithoutADrawingShowsAQuestionMark)
{
    // The second name would lead to a known symbol if read as a path; names have to match whole.
    for (const QString& symbol : {u"no.such.symbol"_s, u"../icons/doc"_s, QString()}) {
        EXPECT_FALSE(IconProvider::has(symbol)) << symbol.toStdString();
        EXPECT_TRUE(drawnIn(IconProvider::pixmap(symbol, QSize(16, 16), kTint).toImage(), kTint))
            << symbol.toStdString();
    }
}

TEST(IconProvider, HonoursPixelRatioOpacityAndTheDisabledLook)
{
    const QPixmap sharp = IconProvider::pixmap(u"mic"_s, QSize(16, 16), kTint, 2.0);
    // QPixmap::size() counts device pixels: 16 at a ratio of 2 makes 32.
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);

    QColor halfTint = kTint;
    halfTint.setAlpha(128);
    // Exactly 128 shows that the tint's opacity is applied once; applied twice it would leave
    // about 64.
    EXPECT_EQ(maxAlpha(IconProvider::pixmap(u"stop.fill"_s, QSize(24, 24), halfTint).toImage()),
              128);

    const QIcon icon = IconProvider::icon(u"stop.fill"_s, kTint);
    // The enabled icon reaches full opacity, so the low value below comes from the disabled mode
    // and not from the drawing.
    EXPECT_EQ(maxAlpha(icon.pixmap(QSize(24, 24), 1.0).toImage()), 255);
    EXPECT_LT(maxAlpha(icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage()), 128);
}

} // namespace
} // namespace zelvor::ui
