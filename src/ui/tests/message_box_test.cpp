/*
 * Shows the application's message box over a real window and checks its width, its text and the
 * look of its buttons. Each test gets its boxes from ask(), which shows one without blocking, and
 * closes it before asking the next question. Widths are judged against the measured text of the
 * title bar, so the limits move with the font in use.
 */
#include "support/event_loop.h"
#include "ui/kit/message_box.h"
#include "ui/kit/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

const QString kApplicationName = u"Zelvor Broadcaster"_s;

/// The title bar's text: the box's title followed by the application's name.
int titleBarTextWidth(const QString& title)
{
    // Measured in bold, which takes more room than the regular weight in most fonts.
    QFont bold = QApplication::font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title + u" \u2014 "_s + kApplicationName);
}

class MessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any box is shown, so that it matches the name titleBarTextWidth() adds to the
        // title.
        QGuiApplication::setApplicationDisplayName(kApplicationName);
        window.resize(480, 640);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The display name belongs to the whole process, so it is cleared for the tests that run after
    // this one.
    void TearDown() override { QGuiApplication::setApplicationDisplayName({}); }

    /// A question as the windows ask one: a warning, the title as its headline, Cancel (as the
    /// application's own button, or the standard one) and a destructive action.
    MessageBox* ask(const QString& title, const QString& informative, bool standardCancel)
    {
        auto* box = new MessageBox(QMessageBox::Warning, title, title, informative, &window);
        // Closing the box also lets it go, so a caller must not use the pointer after close(). If
        // an assertion ends the test early, the parent window still owns the box.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QAbstractButton* cancel = standardCancel
                                      ? box->addButton(QMessageBox::Cancel)
                                      : box->addButton(u"Cancel"_s, QMessageBox::RejectRole);
        box->addButton(u"Delete"_s, QMessageBox::DestructiveRole);
        // Named outright, so Escape means Cancel whichever way the button was added.
        box->setEscapeButton(cancel);
        // show() returns at once, where exec() would wait for an answer that no one gives.
        box->show();
        test::processPendingEvents();
        return box;
    }

    QWidget window;
};

TEST_F(MessageBoxTest, AShortQuestionIsNotCrampedAndTheTitleBarHasRoomForItsTitle)
{
    struct Row
    {
        const char* name;
        QString title;
        QString informative;
    };
    const Row rows[] = {
        {"a question with a sentence below it",
         u"Delete Recording?"_s,
         u"Are you sure you want to delete \"Recording_2025-03-04_21-07-05.caf\"? This cannot be "
         "undone."_s},
        {"a question alone", u"Remove this server?"_s, {}},
        {"a title longer than the least width",
         u"Replace \"Broadcast-2025-02-28-193000 (final mix).wav\"?"_s,
         u"A file of that name exists."_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageBox* box = ask(row.title, row.informative, false);
        ASSERT_TRUE(box->isVisible());
        EXPECT_GE(box->width(), MessageBox::kMinimumWidth);
        // With a title bar text of 400 pixels the box must be at least 500 wide, and at most 550
        // unless kMinimumWidth is larger. The upper limit keeps a long title from making the box
        // needlessly wide.
        EXPECT_GE(box->width(), titleBarTextWidth(row.title) + 100) << "the title is not cut";
        EXPECT_LE(box->width(),
                  std::max(MessageBox::kMinimumWidth, titleBarTextWidth(row.title) + 150));
        // The sentence below is not broken into a narrow column, and nothing of it is cut.
        if (auto* sentence = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s)) {
            // At most four lines high, yet no lower than the text needs when wrapped at this
            // width. A question without a sentence may have no such label, hence the condition.
            EXPECT_LE(sentence->height(), 4 * sentence->fontMetrics().lineSpacing());
            EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()));
        }
        // The question stands out as a headline.
        auto* question = box->findChild<QLabel*>(u"qt_msgbox_label"_s);
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->font().bold());
        // The headline fits on one line, measured in its own bold font.
        EXPECT_LE(question->fontMetrics().horizontalAdvance(row.title), question->width());
        box->close();
    }
}

TEST_F(MessageBoxTest, ButtonsHaveNoIconsAndTheDestructiveOneIsRed)
{
    // Both kinds of Cancel are tried because Qt may give a standard button an icon from the style,
    // which a button added by text does not get.
    for (const bool standardCancel : {true, false}) {
        SCOPED_TRACE(standardCancel ? "the standard Cancel" : "the application's Cancel");
        MessageBox* box = ask(u"Delete Recording?"_s, {}, standardCancel);
        for (QAbstractButton* button : box->buttons()) {
            EXPECT_TRUE(button->icon().isNull()) << button->text().toStdString();
            // The active group is named so that the colour read does not depend on whether the
            // window has the focus.
            const QColor fill = button->palette().color(QPalette::Active, QPalette::Button);
            if (box->buttonRole(button) == QMessageBox::DestructiveRole) {
                EXPECT_EQ(fill, Theme::destructiveFill());
            } else {
                EXPECT_NE(fill, Theme::destructiveFill()) << button->text().toStdString();
            }
        }
        box->close();
    }
}

} // namespace
} // namespace zelvor::ui
