/*
 * Drives the first-run wizard and the help window as a user would, through keys, clicks and
 * measured geometry. The wizard runs on a test rig's controller and settings: what is typed or
 * chosen passes through its model step by step, and the tests then look in the controller and the
 * settings for what finishing or skipping stored. Other tests hold the layout to its rules, such
 * as that no wrapped text is cut and that a reported problem covers no field.
 */
#include "broadcast/testing/controller_rig.h"
#include "support/event_loop.h"
#include "ui/help/help_view.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/icon_provider.h"
#include "ui/kit/page_cross_fade.h"
#include "ui/kit/theme.h"
#include "ui/kit/top_edge_reveal.h"
#include "ui/shell/zelvor_broadcaster_app.h"
#include "ui/tests/manual_animation_clock.h"
#include "ui/wizard/onboarding_view.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// The wizard as a sheet over a stand-in main window, on the rig's controller and settings.
class OnboardingViewTest : public ::testing::Test
{
protected:
    // The audio sources are refreshed before the wizard opens. It is shown with open(), which
    // returns at once, where exec() would block the test. The wait is needed because keys go to
    // the focused widget, and there is none until the window is active.
    void SetUp() override
    {
        state->refreshAudioSources();
        window.resize(480, 640);
        window.show();
        wizard.open();
        QApplication::setActiveWindow(&wizard);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
    }

    /// Presses a key where the keyboard focus is.
    void press(Qt::Key key)
    {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
        test::processPendingEvents();
    }

    // Null when the focus is on something other than a push button or nowhere, so callers check it
    // before reading the text.
    QPushButton* focusedButton() const
    {
        return qobject_cast<QPushButton*>(QApplication::focusWidget());
    }

    // Reads the stored flag itself, not the state of the wizard; a missing key reads as false.
    bool completed() const
    {
        return rig.settings.value(QString::fromLatin1(onboarding::kHasCompletedOnboardingKey))
            .toBool();
    }

    // The order is needed twice over: the state comes from the rig, and the wizard uses both. The
    // wizard is also a child of the window, so it has to be destroyed first; otherwise the window
    // would try to delete a member of the fixture.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    QWidget window;
    OnboardingView wizard{*state, rig.settings, &window};
};

TEST_F(OnboardingViewTest, IsAWindowModalSheetOf520By480)
{
    EXPECT_EQ(wizard.windowModality(), Qt::WindowModal);
    EXPECT_EQ(wizard.parentWidget(), &window);
    EXPECT_EQ(wizard.size(), QSize(520, 480));
    EXPECT_EQ(wizard.minimumSize(), wizard.maximumSize()) << "fixed";
    // Every step has room for what it shows: the steps share the sheet's fixed size.
    const QSize content = wizard.layout()->minimumSize();
    EXPECT_LE(content.width(), wizard.width());
    EXPECT_LE(content.height(), wizard.height());
    // The shell decides with the same key that the wizard stores.
    EXPECT_STREQ(ZelvorBroadcasterApp::kHasCompletedOnboardingKey,
                 onboarding::kHasCompletedOnboardingKey);
}

TEST_F(OnboardingViewTest, EveryStepIsReachedAndFinishedFromTheKeyboard)
{
    // Welcome: "Get Started" has the focus and Return presses it.
    ASSERT_NE(focusedButton(), nullptr);
    EXPECT_EQ(focusedButton()->text(), u"Get Started"_s);
    press(Qt::Key_Return);
    ASSERT_EQ(wizard.model().step(), OnboardingStep::server);

    // Server: typing starts in the server field; Tab walks the fields; Return moves on.
    QTest::keyClicks(QApplication::focusWidget(), u"icecast.example.com"_s);
    // Four Tabs lead from the server field to the stream key, which the masked echo mode below
    // confirms. A field added between them changes this count.
    for (int field = 0; field < 4; ++field) {
        press(Qt::Key_Tab);
    }
    auto* key = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QTest::keyClicks(key, u"s3cr3t"_s);
    press(Qt::Key_Return);
    ASSERT_EQ(wizard.model().step(), OnboardingStep::audioSource);

    // Audio source: the arrow keys choose in the list.
    ASSERT_NE(qobject_cast<QListWidget*>(QApplication::focusWidget()), nullptr);
    press(Qt::Key_Down);
    // Down moves the choice from the first row to the second, which is index 1 of the available
    // sources.
    const model::AudioSource chosen = state->availableSources().at(1);
    EXPECT_EQ(wizard.model().selectedSource(), chosen);
    press(Qt::Key_Return);
    ASSERT_EQ(wizard.model().step(), OnboardingStep::quality);

    // Quality: "Finish" has the focus.
    ASSERT_NE(focusedButton(), nullptr);
    EXPECT_EQ(focusedButton()->text(), u"Finish"_s);
    press(Qt::Key_Return);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_TRUE(completed());
    // Finishing writes to the first destination and enables it, with the address and key typed on
    // the way here.
    const auto& first = state->destinations().front();
    EXPECT_TRUE(first->isEnabled());
    EXPECT_EQ(first->config().serverURL, u"icecast.example.com"_s);
    EXPECT_EQ(first->config().streamKey, u"s3cr3t"_s);
    EXPECT_EQ(state->selectedSource(), chosen);
}

TEST_F(OnboardingViewTest, SkipSetupIsReachedByTabAndStoresOnlyTheFlag)
{
    // A copy taken before the skip, to show that the destination's settings come out unchanged.
    const model::StreamConfig before = state->destinations().front()->config();
    // The limit of ten Tabs ends the loop when the button cannot be reached, so the checks below
    // fail instead of the test hanging.
    for (int i = 0;
         i < 10 && (focusedButton() == nullptr || focusedButton()->text() != u"Skip Setup"_s);
         ++i) {
        press(Qt::Key_Tab);
    }
    ASSERT_NE(focusedButton(), nullptr);
    ASSERT_EQ(focusedButton()->text(), u"Skip Setup"_s);
    press(Qt::Key_Space);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_TRUE(completed());
    EXPECT_EQ(state->destinations().front()->config(), before);
    EXPECT_FALSE(state->destinations().front()->isEnabled());
}

TEST_F(OnboardingViewTest, NextAndBackCrossFadeTheStepsAndSkipForNowJumps)
{
    using namespace std::chrono_literals;
    // The fade moves on only through runFor(), so its middle can be examined: after 100 ms it is
    // half way through its 0.2 s, and after 100 + 120 = 220 ms it is over.
    test::ManualAnimationClock clock;
    const QString fadeName = QString::fromLatin1(kPageCrossFadeName);
    // Only visible buttons count, because the steps that are not current keep theirs and a text
    // may occur on several. It throws when there is none, as a fatal check cannot be used in a
    // function that returns a value.
    const auto button = [this](const QString& text) {
        for (auto* candidate : wizard.findChildren<QPushButton*>()) {
            if (candidate->text() == text && candidate->isVisible()) {
                return candidate;
            }
        }
        throw std::runtime_error("no button " + text.toStdString());
    };

    button(u"Get Started"_s)->click();
    EXPECT_EQ(wizard.model().step(), OnboardingStep::server) << "the step changes at once";
    clock.runFor(100ms);
    auto* before = wizard.findChild<QLabel*>(fadeName);
    ASSERT_NE(before, nullptr) << "the welcome fades out over the server step";
    auto* fading = qobject_cast<QGraphicsOpacityEffect*>(before->graphicsEffect());
    ASSERT_NE(fading, nullptr);
    // Strictly between the ends: a fade that had not begun would stand at 1, a finished one at 0.
    EXPECT_GT(fading->opacity(), 0.0);
    EXPECT_LT(fading->opacity(), 1.0);
    clock.runFor(120ms);
    EXPECT_EQ(wizard.findChild<QLabel*>(fadeName), nullptr) << "gone after 0.2 s";

    button(u"Skip for now"_s)->click();
    EXPECT_EQ(wizard.model().step(), OnboardingStep::audioSource);
    // The clock has not moved since the click, so a fade begun by it would still be here. The same
    // look after "Back" does find one.
    EXPECT_EQ(wizard.findChild<QLabel*>(fadeName), nullptr) << "skipping jumps";

    button(u"Back"_s)->click();
    EXPECT_EQ(wizard.model().step(), OnboardingStep::server);
    EXPECT_NE(wizard.findChild<QLabel*>(fadeName), nullptr);
}

// The main window's banner is under the wizard: a problem reported meanwhile (a keyring that does
// not answer, as the user types the server's address) comes in below the steps, covering none of
// the fields and leaving them where they are, and its button dismisses it.
TEST_F(OnboardingViewTest, AReportedProblemComesInBelowTheStepsCoveringNoField)
{
    TopEdgeReveal* banner = wizard.errorBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());
    wizard.model().next();
    test::processPendingEvents();
    ASSERT_EQ(wizard.model().step(), OnboardingStep::server);
    const auto* steps = wizard.findChild<QStackedWidget*>();
    ASSERT_NE(steps, nullptr);
    std::vector<std::pair<const QLineEdit*, QRect>> fields;
    for (const QLineEdit* field : steps->currentWidget()->findChildren<QLineEdit*>()) {
        // Positions are taken in the wizard's coordinates, the ones the banner's geometry is in,
        // so the two can be compared directly.
        fields.emplace_back(field, QRect(field->mapTo(&wizard, QPoint()), field->size()));
    }
    ASSERT_FALSE(fields.empty());

    const QString warning = u"The stream keys could not be saved in the keyring, which did not "
                            u"answer. They are kept until the application quits."_s;
    state->surfaceError(warning, broadcast::BroadcasterErrorSeverity::warning, u"Keychain"_s);
    test::processPendingEvents();
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(
        banner->findChild<BannerView*>()->accessibleName(),
        presentErrorBanner(warning, broadcast::BroadcasterErrorSeverity::warning).accessibleLabel);
    EXPECT_TRUE(wizard.rect().contains(banner->geometry()));
    // The banner has its full height and is not still on its way in.
    EXPECT_GE(banner->height(), banner->content()->minimumSizeHint().height());
    for (const auto& [field, before] : fields) {
        const QRect now(field->mapTo(&wizard, QPoint()), field->size());
        EXPECT_EQ(now, before) << field->placeholderText().toStdString() << " stays where it was";
        EXPECT_FALSE(now.intersects(banner->geometry()))
            << field->placeholderText().toStdString() << " is not covered";
    }
    EXPECT_GE(banner->geometry().top(), steps->geometry().bottom()) << "below the steps";

    auto* dismiss = banner->content()->findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    dismiss->click();
    test::processPendingEvents();
    // Dismissing clears the error in the controller's state, not just the view of it.
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(OnboardingViewTest, EscapeLeavesTheWizardOpen)
{
    // A plain QDialog is rejected by Escape, so the wizard has to refuse the key itself. The flag
    // stays unset, since nothing was finished or skipped.
    press(Qt::Key_Escape);
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(completed());
}

TEST_F(OnboardingViewTest, ThePortAndTheMountpointShareARow)
{
    wizard.model().next();
    test::processPendingEvents();
    const auto fields = wizard.findChildren<QLineEdit*>();
    // Finds a field by its placeholder, which it has whether or not anything is typed. Null if
    // there is none.
    const auto withText = [&](const QString& content) -> QLineEdit* {
        const auto found = std::find_if(fields.begin(), fields.end(), [&](const QLineEdit* field) {
            return field->placeholderText() == content;
        });
        return found == fields.end() ? nullptr : *found;
    };
    QLineEdit* port = withText(QString::fromUtf16(onboarding::kPortPlaceholder));
    QLineEdit* mountpoint = withText(QString::fromUtf16(onboarding::kMountpointPlaceholder));
    ASSERT_NE(port, nullptr);
    ASSERT_NE(mountpoint, nullptr);
    ASSERT_TRUE(port->isVisible());
    // Mapped to the wizard, because positions relative to different parents could not be compared.
    const QRect portPlace(port->mapTo(&wizard, QPoint()), port->size());
    const QRect mountpointPlace(mountpoint->mapTo(&wizard, QPoint()), mountpoint->size());
    EXPECT_EQ(portPlace.center().y(), mountpointPlace.center().y());
    EXPECT_LT(portPlace.right(), mountpointPlace.left());
    EXPECT_EQ(port->width(), 100);
}

// The welcome is padded 32 at each side; at the application's standard font its title, in the
// large-title style, stands on one line there (a larger font wraps it, its lines centred).
TEST_F(OnboardingViewTest, TheWelcomeTitleStandsOnOneLineInTheLargeTitleStyle)
{
    test::processPendingEvents();
    const QString title = QString::fromUtf16(onboarding::kWelcomeTitle);
    const auto labels = wizard.findChildren<QLabel*>();
    const auto found = std::find_if(
        labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == title; });
    ASSERT_NE(found, labels.end());
    const QLabel& label = **found;
    ASSERT_TRUE(label.isVisible());
    EXPECT_EQ(label.font(), Theme::font(Theme::FontRole::largeTitle, QFont::Bold));
    // The sheet's width less the padding on both sides: 520 - 64 = 456.
    EXPECT_EQ(label.width(), 520 - 2 * 32);
    EXPECT_LE(label.fontMetrics().horizontalAdvance(title), label.contentsRect().width());
    // Less than two line spacings high means that the title did not wrap.
    EXPECT_LT(label.height(), 2 * label.fontMetrics().lineSpacing());
}

TEST_F(OnboardingViewTest, SourceDetailsAreSecondaryOnTheList)
{
    auto* sources = wizard.findChild<QListWidget*>();
    ASSERT_NE(sources, nullptr);
    const QList<OnboardingSourceRow> rows = wizard.model().presentation().sourceRows;
    ASSERT_FALSE(rows.isEmpty());
    const QColor secondary = Theme::color(ThemeColor::secondaryLabel, wizard.palette());
    int details = 0;
    // List items and presented rows share their order, so item i is checked against row i.
    for (int i = 0; i < sources->count(); ++i) {
        for (const QLabel* label : sources->itemWidget(sources->item(i))->findChildren<QLabel*>()) {
            // Empty texts are left out, as an empty label would match a row that has no detail.
            if (!label->text().isEmpty() && label->text() == rows.at(i).detail) {
                ++details;
                EXPECT_EQ(label->palette().color(label->foregroundRole()), secondary)
                    << label->text().toStdString();
            }
        }
    }
    // Without this the test would pass when no label matched and no colour had been compared.
    EXPECT_GT(details, 0);
}

TEST_F(OnboardingViewTest, NoWrappedTextIsCutOnAnyStep)
{
    // The welcome is examined before the first next(), so each pass looks at one step.
    for (int step = 0; step < onboarding::kTotalSteps; ++step) {
        test::processPendingEvents();
        for (const QLabel* label : wizard.findChildren<QLabel*>()) {
            // Labels of the other steps are not visible and are passed over; their height need not
            // be settled yet.
            if (label->isVisible() && label->wordWrap()) {
                // heightForWidth() gives the height the wrapped text needs at the label's actual
                // width; anything lower would cut off lines.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "step " << step << ": " << label->text().toStdString();
            }
        }
        wizard.model().next();
    }
}

TEST(HelpViewTest, EverySymbolIsDrawnAndTheTextWrapsAtTheSmallestSize)
{
    HelpView help({u"stream.example.net"_s, u"~/Music/ZelvorBroadcaster"_s});
    // The symbols are looked up by name, so a misspelt or missing one shows up here and not as a
    // gap in the window.
    EXPECT_TRUE(IconProvider::has(help.presentation().headerSymbol));
    for (const auto& section : help.presentation().sections) {
        EXPECT_TRUE(IconProvider::has(section.symbol)) << section.symbol.toStdString();
    }
    // The smallest size is the hardest case for the text: the narrowest lines wrap the most.
    help.resize(help.minimumSize());
    EXPECT_EQ(help.minimumSize(), QSize(480, 400));
    help.show();
    test::processPendingEvents();
    auto* scroll = help.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Nothing is cut at the side: the guide is as wide as the window and scrolls down.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    // A maximum above 0 means that the guide is taller than the window, so the test does cover
    // scrolling.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    int wrapped = 0;
    for (const QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
        // Labels that carry a picture have no text to check. The others must be plain text, so
        // that no markup in them is interpreted.
        if (label->pixmap().isNull()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        if (label->wordWrap()) {
            ++wrapped;
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().left(20).toStdString();
        }
    }
    // The exact count also catches a paragraph that lost its wrapping and was therefore passed
    // over above. Adding or removing a wrapped text in the guide changes this number.
    EXPECT_EQ(wrapped, 9);
}

} // namespace
} // namespace zelvor::ui
