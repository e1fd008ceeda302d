/*
 * Checks the loudness and spectrum views against a real controller, and a single meter row on its
 * own, down to the pixels it draws. The views are tested through their switch and their accessible
 * texts. The row is tested in two ways: an event filter records which region a change repaints,
 * and grabbed pictures are compared with text painted by hand or with earlier pictures.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/kit/switch.h"
#include "ui/kit/theme.h"
#include "ui/meters/loudness_meter_view.h"
#include "ui/meters/meter_parts.h"
#include "ui/meters/spectrum_view.h"
#include "ui/view_models/level_meter_presentation.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

class MeterViewsTest : public ::testing::Test
{
protected:
    // The rig comes first because it makes the state, and so it also outlives it.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(MeterViewsTest, TheNormalizeSwitchWritesTheControllersSettingAndFollowsIt)
{
    LoudnessMeterView view(*state);
    view.show();
    auto* normalize = view.findChild<Switch*>();
    ASSERT_NE(normalize, nullptr);
    EXPECT_FALSE(normalize->isChecked());
    QTest::mouseClick(normalize, Qt::LeftButton);
    EXPECT_TRUE(state->normalizeLoudness());
    // Set on the state, not by a click. The switch must follow without any events being processed,
    // and the last check makes sure that its doing so did not turn the setting on again.
    state->setNormalizeLoudness(false);
    EXPECT_FALSE(normalize->isChecked()) << "a change elsewhere (Ctrl+L) shows in the switch";
    EXPECT_FALSE(state->normalizeLoudness()) << "showing it does not write it back";
}

TEST_F(MeterViewsTest, TheSpectrumCardSaysHowLoudTheLoudestBandIs)
{
    SpectrumView view(*state);
    view.show();
    EXPECT_EQ(view.accessibleName(), u"Frequency spectrum analyzer"_s);
    std::array<float, 64> bands{};
    bands.fill(-80.0F);
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Silent"_s);
    // One band out of 64 is enough to change the text. The average stays near -79, so a
    // description based on it would still be close to silence.
    bands[40] = -2.0F;
    view.showBands(bands);
    EXPECT_EQ(view.accessibleDescription(), u"Very loud signal, near clipping"_s);
}

/// The regions a widget's paints covered, since the last clear().
class PaintedRegions final : public QObject
{
public:
    // Qt drops the filter by itself when this object is destroyed, so it can live for a single
    // measurement.
    explicit PaintedRegions(QWidget& widget) { widget.installEventFilter(this); }

    QRegion painted;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // Regions are added up, so several paints in one measurement count together.
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        // The event is passed on, so the widget still paints itself.
        return false;
    }
};

TEST_F(MeterViewsTest, AMovingBarOrTickRepaintsOnlyTheTrackItCovers)
{
    constexpr int kReadoutWidth = 40;
    MeterBarRow row(u"L"_s, kReadoutWidth);
    row.resize(300, row.sizeHint().height());
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // Measures one change with a fresh filter. Updates are painted from the event loop, so events
    // are processed before the result is read; with no paint the rectangle is empty.
    const auto repaintOf = [&](const std::function<void()>& change) {
        PaintedRegions paints(row);
        change();
        QCoreApplication::processEvents();
        return paints.painted.boundingRect();
    };
    const QString readout = u"-30.0"_s;
    EXPECT_EQ(repaintOf([&] { row.setReading(0.2, readout, ThemeColor::secondaryLabel); }),
              row.rect())
        << "a new read-out repaints the row";

    // The track runs from 20 (letter and spacing) to 300 - 6 - 40 = 254: 234 pixels.
    const QRect bar = repaintOf([&] { row.setReading(0.4, readout, ThemeColor::secondaryLabel); });
    // Going from 0.2 to 0.4, the new end lies at 20 + 93 = 113, and with two pixels to spare the
    // repaint may reach 115.
    EXPECT_GE(bar.left(), 20) << "not the letter";
    EXPECT_LE(bar.right(), 20 + int(0.4 * 234) + 2) << "not past the bar's end, nor the read-out";

    // The first tick is set and painted outside a measurement, so that the next one sees just the
    // move.
    row.setTick(0.5);
    QCoreApplication::processEvents();
    const QRect tick = repaintOf([&] { row.setTick(0.6); });
    // The tick moves from 20 + 117 = 137 to 20 + 140 = 160. With three pixels on either side, the
    // repaint must stay between 134 and 163.
    EXPECT_GE(tick.left(), 20 + int(0.5 * 234) - 3);
    EXPECT_LE(tick.right(), 20 + int(0.6 * 234) + 3) << "the tick's old and new places only";
    EXPECT_TRUE(
        repaintOf([&] { row.setReading(0.4, readout, ThemeColor::secondaryLabel); }).isEmpty())
        << "nothing that changed: no paint";
}

TEST_F(MeterViewsTest, ABarRowsReadOutIsDrawnAsPlainTextRightAlignedBesideAGradientBar)
{
    constexpr int kReadoutWidth = 44;
    // Inside a window, away from its corner, as it is drawn there and in pictures of the window.
    QWidget window;
    window.resize(340, 60);
    auto* row = new MeterBarRow(u"L"_s, kReadoutWidth, &window);
    row->setGeometry(20, 20, 300, row->sizeHint().height());
    row->setBarBrush(meterGradient(kLevelGradient, Qt::Horizontal));
    row->setTick(0.7);
    // The same bar and tick with an empty read-out: the two pictures then differ in nothing but
    // the text.
    row->setReading(0.5, QString(), ThemeColor::secondaryLabel);
    const QImage blank = window.grab().toImage();
    const QString readout = u"-20.4"_s;
    row->setReading(0.5, readout, ThemeColor::secondaryLabel);
    const QImage drawn = window.grab().toImage();

    // QRect::right() is the last pixel inside, hence the + 1: 319 + 1 - 44 = 276, so the column
    // covers the 44 pixels from 276 to 319.
    const QRect column(row->geometry().right() + 1 - kReadoutWidth,
                       row->geometry().top(),
                       kReadoutWidth,
                       row->height());
    QImage expected = blank;
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // the comparison.
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(row->font());
        painter.setPen(Theme::textColor(ThemeColor::secondaryLabel, row->palette()));
        painter.drawText(QRectF(column), Qt::AlignRight | Qt::AlignVCenter, readout);
    }
    // Without this, a text that left no mark would let the next comparison pass for nothing.
    EXPECT_TRUE(drawn.copy(column) != blank.copy(column)) << "the read-out is drawn";
    EXPECT_TRUE(drawn.copy(column) == expected.copy(column))
        << "pixel for pixel where the text of a plain layout stands";
}

TEST_F(MeterViewsTest, ABarRowShownAgainInABrushAndReadingItHadLooksAsItDidThen)
{
    QWidget window;
    window.resize(340, 60);
    auto* row = new MeterBarRow(u"M"_s, 44, &window);
    row->setGeometry(20, 20, 300, row->sizeHint().height());
    // Takes the same row through a brush and a read-out at a fixed fraction, so the pictures
    // differ by those two alone.
    const auto picture = [&](const QBrush& brush, const QString& readout) {
        row->setBarBrush(brush);
        row->setReading(0.6, readout, ThemeColor::secondaryLabel);
        return window.grab().toImage();
    };
    const QBrush green(Theme::color(ThemeColor::green));
    const QBrush orange(Theme::color(ThemeColor::orange));
    const QImage first = picture(green, u"-18.0"_s);
    EXPECT_NE(picture(orange, u"-9.5"_s), first);
    // Back to the first pair after another was shown: nothing of the orange bar or its text may
    // remain.
    EXPECT_EQ(picture(green, u"-18.0"_s), first);
    EXPECT_EQ(picture(orange, u"-9.5"_s), picture(orange, u"-9.5"_s));

    // A new font lays its read-outs out again, in that font.
    QFont larger = row->font();
    // pixelSize() is -1 for a font set in points, and 14 is used then; a font of 13 pixels becomes
    // one of 16.
    larger.setPixelSize(larger.pixelSize() > 0 ? larger.pixelSize() + 3 : 14);
    row->setFont(larger);
    const QImage inLarger = picture(green, u"-18.0"_s);
    EXPECT_NE(inLarger, first);
    QImage expected = inLarger;
    const QRect column(row->geometry().right() + 1 - 44, row->geometry().top(), 44, row->height());
    {
        QPainter painter(&expected);
        // The copy already holds the row's own read-out, so the column is first filled with the
        // meter's background and the text is then painted afresh in the larger font.
        painter.fillRect(column, meterBackground(*row));
        painter.setFont(larger);
        painter.setPen(Theme::textColor(ThemeColor::secondaryLabel, row->palette()));
        painter.drawText(QRectF(column), Qt::AlignRight | Qt::AlignVCenter, u"-18.0"_s);
    }
    EXPECT_EQ(inLarger.copy(column), expected.copy(column));
}

} // namespace
} // namespace zelvor::ui
