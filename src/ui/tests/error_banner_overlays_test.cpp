#include "broadcast/testing/controller_rig.h"
#include "desktop/reporting_url_opener.h"
#include "desktop/testing/no_url_opener.h"
#include "support/event_loop.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/elided_label.h"
#include "ui/kit/message_box.h"
#include "ui/kit/sheet.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/shell/error_banner_overlays.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;
using Window = ErrorBannerOverlays::Window;

class ErrorBannerOverlaysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(600, 500);
        window.show();
        test::processPendingEvents();
    }

    /// A sheet over the window, as the windows open theirs.
    QDialog* openSheetOverWindow()
    {
        auto* sheet = new QDialog(&window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->resize(420, 300);
        openSheet(*sheet);
        test::processPendingEvents();
        return sheet;
    }

    /// What the banner over `host` says, when it is there.
    std::optional<QString> shownOver(const ErrorBannerOverlays& overlays, const QWidget* host)
    {
        TopEdgeReveal* banner = overlays.bannerOver(host);
        if (banner == nullptr || !banner->isRevealed()) {
            return std::nullopt;
        }
        const auto* text = banner->findChild<ElidedLabel*>();
        return text != nullptr ? text->text() : QString();
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    QWidget window;
};

// The summary's "Show Recording in File Manager" and the required update's download on a desktop
// without a program for them: the warning comes in over the sheet the user pressed it on.
TEST_F(ErrorBannerOverlaysTest, AWarningCausedFromASheetShowsOverTheSheet)
{
    ErrorBannerOverlays overlays(*state, window, Window::sheetsOnly);
    QDialog* sheet = openSheetOverWindow();
    ASSERT_NE(overlays.bannerOver(sheet), nullptr);
    EXPECT_EQ(overlays.bannerOver(&window), nullptr) << "the window shows its banner itself";
    EXPECT_EQ(shownOver(overlays, sheet), std::nullopt);

    desktop::ReportingUrlOpener opener(std::make_unique<desktop::testing::NoUrlOpener>(), *state);
    const QUrl download(u"https://www.example.org/download"_s);
    opener.openUrl(download, {});
    test::processPendingEvents();
    EXPECT_EQ(shownOver(overlays, sheet), desktop::ReportingUrlOpener::failureMessage(download));
    // Over the sheet's top, within its width.
    const QRect place = overlays.bannerOver(sheet)->geometry();
    EXPECT_EQ(place.top(), ErrorBannerOverlays::kMargin);
    EXPECT_EQ(place.width(), sheet->width() - 2 * ErrorBannerOverlays::kMargin);
    EXPECT_GT(place.height(), 0);

    // Its dismiss button clears the message itself.
    auto* dismiss = overlays.bannerOver(sheet)->findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(overlays.bannerOver(sheet)->isRevealed());
    sheet->close();
}

// The keyring's warning at the wizard's Finish arrives as the update sheet opens over the window:
// a sheet that opens while a message shows has it from the start. A sheet with a banner of its
// own (the wizard) gets no second one; a secondary window has one over its own top.
TEST_F(ErrorBannerOverlaysTest, ASheetOpenedMeanwhileShowsTheMessageAndOwnBannersAreLeftAlone)
{
    ErrorBannerOverlays overlays(*state, window, Window::coversWindow);
    EXPECT_NE(overlays.bannerOver(&window), nullptr);
    const QString warning = u"The stream keys could not be saved in the keyring."_s;
    state->surfaceError(warning, BroadcasterErrorSeverity::warning, u"System"_s);
    test::processPendingEvents();
    EXPECT_EQ(shownOver(overlays, &window), warning);

    QDialog* sheet = openSheetOverWindow();
    EXPECT_EQ(shownOver(overlays, sheet), warning);

    auto* wizard = new QDialog(&window);
    wizard->setProperty(kOwnErrorBannerProperty, true);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    openSheet(*wizard);
    test::processPendingEvents();
    EXPECT_EQ(overlays.bannerOver(wizard), nullptr);

    // A message box sheet, as the About box is.
    auto* box = new MessageBox(QMessageBox::NoIcon, u"About"_s, u"About"_s, u"Version"_s, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    openSheet(*box);
    test::processPendingEvents();
    EXPECT_EQ(shownOver(overlays, box), warning);

    // A sheet that has gone leaves the others as they were.
    sheet->close();
    test::processPendingEvents();
    state->dismissError();
    test::processPendingEvents();
    EXPECT_EQ(shownOver(overlays, box), std::nullopt);
    EXPECT_EQ(shownOver(overlays, &window), std::nullopt);
    wizard->close();
    box->close();
}

// The banner takes its own room at the top: what the window or sheet shows moves down below it
// (a message box grows), so no control and no line of a message lies under the banner, and it
// all moves back when the banner has gone.
TEST_F(ErrorBannerOverlaysTest, TheBannerTakesItsOwnRoomAndCoversNothing)
{
    ErrorBannerOverlays overlays(*state, window, Window::coversWindow);
    auto* column = new QVBoxLayout(&window);
    auto* tabs = new QPushButton(u"General"_s, &window);
    column->addWidget(tabs);
    column->addStretch(1);
    test::processPendingEvents();
    const QRect tabsBefore = tabs->geometry();

    auto* box =
        new MessageBox(QMessageBox::Warning,
                       u"Delete Recording?"_s,
                       u"Delete Recording?"_s,
                       u"Are you sure you want to delete \"Talk.caf\"? This cannot be undone."_s,
                       &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton(QMessageBox::Cancel);
    openSheet(*box);
    test::processPendingEvents();
    const int boxHeight = box->height();

    state->surfaceError(u"The file manager could not be started."_s,
                        BroadcasterErrorSeverity::warning,
                        u"System"_s);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return overlays.bannerOver(box)->progress() == 1.0 &&
               overlays.bannerOver(&window)->progress() == 1.0;
    }));
    test::processPendingEvents();
    for (QWidget* host : {static_cast<QWidget*>(&window), static_cast<QWidget*>(box)}) {
        const QRect banner = overlays.bannerOver(host)->geometry();
        ASSERT_GT(banner.height(), 0);
        for (QWidget* child : host->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child == overlays.bannerOver(host) || !child->isVisible() || child->isWindow()) {
                continue;
            }
            EXPECT_FALSE(child->geometry().intersects(banner))
                << child->metaObject()->className() << " " << child->objectName().toStdString()
                << " lies under the banner";
        }
    }
    EXPECT_GT(tabs->y(), tabsBefore.y());
    EXPECT_GT(box->height(), boxHeight) << "the message box grows by the banner's room";

    state->dismissError();
    ASSERT_TRUE(
        test::processEventsUntil([&] { return overlays.bannerOver(&window)->progress() == 0.0; }));
    test::processPendingEvents();
    EXPECT_EQ(tabs->geometry(), tabsBefore);
    box->close();
}

} // namespace
} // namespace zelvor::ui
