#include "ui/shell/quit_event_route.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

/// A sheet the user must answer: it refuses every close.
class RefusingSheet final : public QDialog
{
public:
    int closesAsked = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        ++closesAsked;
        event->ignore();
    }
};

bool sendQuit(QObject* receiver)
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(receiver, &quit);
    return quit.isAccepted();
}

TEST(QuitEventRoute, TheQuitEventGoesToTheApplicationsQuitWithoutAskingTheWindows)
{
    RefusingSheet sheet;
    sheet.show();
    // Qt's own answer: each window is asked to close, and the first refusal drops the quit.
    sendQuit(QCoreApplication::instance());
    ASSERT_GT(sheet.closesAsked, 0);
    sheet.closesAsked = 0;

    int quits = 0;
    {
        QuitEventRoute route([&] { ++quits; });
        EXPECT_TRUE(sendQuit(QCoreApplication::instance()));
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(sheet.closesAsked, 0);
        EXPECT_TRUE(sheet.isVisible());
        sendQuit(&sheet); // another object's event of that type is not the application's quit
        EXPECT_EQ(quits, 1);
    }
    sendQuit(QCoreApplication::instance()); // gone with the route
    EXPECT_EQ(quits, 1);
}

} // namespace
} // namespace zelvor::ui
