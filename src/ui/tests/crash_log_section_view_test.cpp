// The diagnostics section over a reporter on a temporary report folder, with a clock moved by
// hand, desktop services and a clipboard that only note what they are asked.

#include "desktop/crash_reporter.h"
#include "desktop/testing/fake_desktop_services.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "ui/diagnostics/crash_log_section_view.h"
#include "ui/diagnostics/log_detail_view.h"
#include "ui/view_models/clipboard.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using desktop::testing::FakeDesktopServices;

// Keeps each text in the order it came, so a comparison with the whole vector notices a second
// copy as well as a missing or a wrong one.
class RecordingClipboard final : public Clipboard
{
public:
    void setText(const QString& text) override { texts.push_back(text); }

    std::vector<QString> texts;
};

class CrashLogSectionViewTest : public ::testing::Test
{
protected:
    // The members, the section among them, are already built when this runs. A fatal failure here
    // keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Returns the full path, which the tests later use to ask whether the file still exists. The
    // local QFile closes as the function returns, so the content is on disk before the section
    // reads it. The open is checked with EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    QString write(const QString& name, const QByteArray& content = "report")
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Searches the whole widget tree for an exact label and gives null when there is none.
    QPushButton* buttonNamed(const QString& text) const
    {
        const auto buttons = section.findChildren<QPushButton*>();
        const auto found = std::find_if(
            buttons.begin(), buttons.end(), [&](QPushButton* b) { return b->text() == text; });
        return found == buttons.end() ? nullptr : *found;
    }

    QListWidget& list() const { return *section.findChild<QListWidget*>(); }

    // Opens a report as a user would. An ASSERT failure in here ends only this helper, and the
    // calling test goes on.
    void doubleClickRow(int row)
    {
        QListWidgetItem* item = list().item(row);
        ASSERT_NE(item, nullptr);
        // The rectangle is in viewport coordinates, which is why the clicks go to the viewport and
        // not to the list itself.
        const QPoint centre = list().visualItemRect(item).center();
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, centre);
        test::processPendingEvents();
    }

    // The order matters: the section is built from the reporter, desktop, clipboard and clock, and
    // the reporter from the folder and the clock. Being last, the section is also destroyed first.
    QTemporaryDir dir;
    test::ManualClock clock;
    desktop::CrashReporter reporter{dir.path(), clock};
    FakeDesktopServices desktop;
    RecordingClipboard clipboard;
    CrashLogSectionView section{reporter, desktop, clipboard, clock};
};

TEST_F(CrashLogSectionViewTest, TheReportsAreReadOnEachShowingAndClearAllDeletesThem)
{
    const QString error = write(u"error_2026-03-01T17-05-09Z.log"_s);
    const QString signal = write(u"signal_2026-03-01T17-05-10Z.log"_s);
    // Lies in the same folder but is no report: it must not be counted in the list, and Clear All
    // must leave it alone.
    const QString other = write(u"notes.txt"_s);
    section.show();
    EXPECT_EQ(list().count(), 2);
    // The list is exactly as tall as its rows: two rows of 36 pixels are 72, plus the frame at top
    // and bottom.
    EXPECT_EQ(list().height(), 2 * 36 + 2 * list().frameWidth());

    // A report written while the section is on screen waits for its next showing.
    const QString exception = write(u"exception_2026-03-01T17-05-11Z.log"_s);
    EXPECT_EQ(list().count(), 2);
    section.hide();
    section.show();
    EXPECT_EQ(list().count(), 3);

    QPushButton* clearAll = buttonNamed(u"Clear All"_s);
    ASSERT_NE(clearAll, nullptr);
    QTest::mouseClick(clearAll, Qt::LeftButton);
    for (const QString& path : {error, signal, exception}) {
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_FALSE(list().isVisible());
    EXPECT_FALSE(clearAll->isVisible());
    EXPECT_EQ(section.presentation().countText, u"0 log files"_s);
    // Looks for a label that is both visible and has the right text, since one that is merely
    // hidden would also be among the children.
    const auto labels = section.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->isVisible() && label->text() == u"No crash or error logs recorded."_s;
    }));
}

TEST_F(CrashLogSectionViewTest, AReportWithMarkupShowsAsPlainTextAndCopiesWhole)
{
    QByteArray content = "ZELVOR BROADCASTER ERROR REPORT\nContext: <b>bold</b> <img src=x>\n";
    // Two hundred lines make the report longer than a sheet would show at once, so a copy of just
    // the visible part would differ from the content.
    for (int i = 0; i < 200; ++i) {
        content += "  frame " + QByteArray::number(i) + "\n";
    }
    content += "<a href=\"https://example.org\">end</a>";
    write(u"error_2026-03-01T17-05-09Z.log"_s, content);
    section.show();
    ASSERT_EQ(list().count(), 1);

    doubleClickRow(0);
    LogDetailView* sheet = section.detailSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    const auto* text = sheet->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    // Text read as HTML would lose its tags here, with "<b>bold</b>" coming back as "bold".
    EXPECT_EQ(text->toPlainText(), QString::fromUtf8(content));

    QPushButton* copy = nullptr;
    for (auto* button : sheet->findChildren<QPushButton*>()) {
        if (button->text() == u"Copy"_s) {
            copy = button;
        }
    }
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(clipboard.texts, std::vector<QString>{QString::fromUtf8(content)})
        << "the whole report, not only what is visible";

    // Closing by key has to clear both sides, the view's sheet and the model's detail.
    QTest::keyClick(sheet, Qt::Key_Escape);
    test::processPendingEvents();
    EXPECT_EQ(section.detailSheet(), nullptr);
    EXPECT_FALSE(section.model().detail().has_value());
}

TEST_F(CrashLogSectionViewTest, ViewSelectedWaitsForASelection)
{
    write(u"error_2026-03-01T17-05-09Z.log"_s);
    section.show();
    QPushButton* viewSelected = buttonNamed(u"View Selected"_s);
    ASSERT_NE(viewSelected, nullptr);
    // A row is present but none is chosen, so a filled list alone does not enable the button.
    EXPECT_FALSE(viewSelected->isEnabled());

    list().setCurrentRow(0);
    EXPECT_TRUE(viewSelected->isEnabled());
    QTest::mouseClick(viewSelected, Qt::LeftButton);
    test::processPendingEvents();
    EXPECT_NE(section.detailSheet(), nullptr);
}

TEST_F(CrashLogSectionViewTest, OpenLogFolderShowsTheReportFolder)
{
    // No report has been written, so the folder can be opened even while the list is empty.
    section.show();
    QTest::mouseClick(buttonNamed(u"Open Log Folder"_s), Qt::LeftButton);
    ASSERT_EQ(desktop.requests.size(), 1U);
    EXPECT_EQ(desktop.requests[0],
              (FakeDesktopServices::Request{FakeDesktopServices::Kind::openFolder, dir.path()}));
}

} // namespace
} // namespace zelvor::ui
