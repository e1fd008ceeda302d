/*
 * Checks blank detection on in-memory images, then saves live widgets into temporary folders and
 * judges the result by the returned flag, the error text and the file on disk.
 */
#include "ui/kit/screenshot_harness.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

TEST(ScreenshotHarness, AnImageIsBlankOnlyWhenEveryPixelIsOneColour)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(0x40, 0x80, 0xc0));
    EXPECT_TRUE(isBlank(image));
    // Only the last pixel changes, by one step of blue, so sampling or a colour tolerance would
    // fail here.
    image.setPixelColor(7, 5, QColor(0x40, 0x80, 0xc1));
    EXPECT_FALSE(isBlank(image));
    EXPECT_TRUE(isBlank(QImage()));
}

TEST(ScreenshotHarness, SavesWhatAWidgetShows)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QLabel label(u"Hello"_s);
    QString error;
    // Nothing has created this subfolder yet, so the save must do it.
    const QString folder = directory.filePath(u"shots"_s);
    ASSERT_TRUE(saveScreenshot(label, folder, u"label"_s, &error)) << error.toStdString();
    const QImage saved(folder + u"/label.png"_s);
    // The file holds device pixels: at ratio 2, a 100 by 20 label gives 200 by 40.
    EXPECT_EQ(saved.size(), label.size() * label.devicePixelRatio());
    EXPECT_FALSE(isBlank(saved));
    // A name that would climb out of the folder is refused with a message.
    EXPECT_FALSE(saveScreenshot(label, folder, u"../label"_s, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ScreenshotHarness, RefusesAWidgetSmallerThanItsContentNeeds)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(u"A line that needs its room"_s));
    column->addWidget(new QLabel(u"and another one"_s));
    // Sized before its content grew, as a view sized before it reads its state back.
    window.setFixedSize(40, 20);
    QString error;
    EXPECT_FALSE(saveScreenshot(window, directory.path(), u"squashed"_s, &error));
    EXPECT_TRUE(error.contains(u"smaller than"_s)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(directory.filePath(u"squashed.png"_s)));

    // The same window now passes, so its size alone caused the refusal.
    window.setFixedSize(window.minimumSizeHint());
    EXPECT_TRUE(saveScreenshot(window, directory.path(), u"fits"_s, &error)) << error.toStdString();
}

} // namespace
} // namespace zelvor::ui
