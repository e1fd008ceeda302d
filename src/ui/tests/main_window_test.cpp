#include "audio/spectrum_analyzer.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/fake_desktop_services.h"
#include "desktop/testing/no_url_opener.h"
#include "desktop/update_checker.h"
#include "support/event_loop.h"
#include "support/scripted_tcp_server.h"
#include "ui/kit/banner_view.h"
#include "ui/kit/message_box.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/section_views.h"
#include "ui/main_window/stream_summary_view.h"
#include "ui/view_models/main_window_view_model.h"
#include "ui/view_models/spectrum_switch.h"
#include "ui/view_models/stream_summary_presentation.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The main window built over the real controller with the test rig's sound server, keyring,
// clock and network.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    void TearDown() override
    {
        if (state->isStreaming()) {
            state->stopBroadcasting();
        }
    }

    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    desktop::testing::NoUrlOpener opener;
    desktop::UpdateChecker updates{rig.settings, rig.clock, opener};
    SpectrumSwitch spectrum{state->spectrumAnalyzer()};
    MainWindowViewModel model{*state, spectrum, updates};
    desktop::testing::FakeDesktopServices desktop; // for the views that reveal files
    MainWindow window{model};
};

TEST_F(MainWindowTest, NoKeyIsBoundTwiceAndEachReachesItsCommand)
{
    std::map<QString, QStringList> owners;
    for (QAction* action : window.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            owners[key.toString(QKeySequence::PortableText)].append(action->text());
        }
    }
    for (const auto& [key, actions] : owners) {
        EXPECT_EQ(actions.size(), 1)
            << key.toStdString() << ": " << actions.join(u", "_s).toStdString();
    }
    ASSERT_TRUE(owners.contains(u"Ctrl+B"_s));
    ASSERT_TRUE(owners.contains(u"F1"_s));

    // Keys typed in the window reach their one owner.
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(state->isStreaming());
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state->micMuted()) << "the toolbar's own key";
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(state->spectrumAnalyzer().isEnabled());
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(state->isStreaming());
}

TEST_F(MainWindowTest, EveryToolbarButtonSaysWhatItDoesAndTakesTheKeyboard)
{
    auto* toolbar = window.findChild<QToolBar*>(u"toolbar"_s);
    ASSERT_NE(toolbar, nullptr);
    int buttons = 0;
    for (QAction* action : toolbar->actions()) {
        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(action->toolTip().isEmpty());
        EXPECT_FALSE(button->accessibleName().isEmpty());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
        ++buttons;
    }
    EXPECT_EQ(buttons, 8);
    EXPECT_FALSE(window.toolbarAction(ToolbarAction::toggleRecording)->isEnabled());
    EXPECT_EQ(window.menuAction(MenuCommand::broadcast)->text(), u"Start Broadcasting"_s);
}

TEST_F(MainWindowTest, TheErrorBannerComesWithTheErrorAndItsButtonDismissesIt)
{
    auto* banner = window.findChild<BannerView*>();
    ASSERT_NE(banner, nullptr);
    state->surfaceError(
        u"<b>Server</b> said no"_s, broadcast::BroadcasterErrorSeverity::error, u"Test"_s);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->accessibleName(), u"Error: <b>Server</b> said no"_s);
    auto* dismiss = banner->findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->toolTip(), u"Dismiss error"_s);
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(MainWindowTest, TheAboutBoxNamesTheApplicationAsItsHeadline)
{
    window.menuAction(MenuCommand::about)->trigger();
    test::processPendingEvents();
    QDialog* about = window.aboutBox();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowModality(), Qt::WindowModal);
    EXPECT_GE(about->width(), MessageBox::kMinimumWidth);
    auto* name = about->findChild<QLabel*>(u"aboutName"_s);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), u"Zelvor Broadcaster"_s);
    EXPECT_TRUE(name->font().bold());
    // The credits in the secondary text colour, below the version in the text's own; all plain.
    auto* version = about->findChild<QLabel*>(u"aboutVersion"_s);
    auto* credits = about->findChild<QLabel*>(u"aboutCredits"_s);
    ASSERT_NE(version, nullptr);
    ASSERT_NE(credits, nullptr);
    EXPECT_TRUE(version->text().startsWith(u"Version "_s));
    EXPECT_TRUE(credits->text().startsWith(u"Live audio streaming"_s));
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    EXPECT_EQ(credits->textFormat(), Qt::PlainText);
    EXPECT_GT(credits->y(), version->y());
    const QColor background = about->palette().color(QPalette::Window);
    const QColor body = version->palette().color(version->foregroundRole());
    const QColor shown = credits->palette().color(credits->foregroundRole());
    EXPECT_NE(shown, body);
    // What the secondary colour's opacity makes of the text on the box's background.
    const double a = shown.alphaF();
    const QColor onBackground =
        QColor::fromRgbF(float(a * shown.redF() + (1 - a) * background.redF()),
                         float(a * shown.greenF() + (1 - a) * background.greenF()),
                         float(a * shown.blueF() + (1 - a) * background.blueF()));
    EXPECT_LT(Theme::contrast(onBackground, background), Theme::contrast(body, background));
    window.menuAction(MenuCommand::about)->trigger();
    EXPECT_EQ(window.aboutBox(), about) << "one at a time";
    about->accept();
}

// The dismiss button is its symbol alone on the banner's colour: pointed at and pressed, as it is
// while its banner leaves after the click, it draws no panel of the style's around it.
TEST(BannerViewTest, TheDismissButtonDrawsNoPanelWhenPointedAtOrPressed)
{
    BannerView banner;
    banner.setPresentation(
        presentErrorBanner(u"Server said no"_s, broadcast::BroadcasterErrorSeverity::error));
    banner.resize(440, 60);
    banner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&banner));
    auto* dismiss = banner.findChild<QToolButton*>();
    ASSERT_NE(dismiss, nullptr);
    const QRect area(dismiss->mapTo(&banner, QPoint()), dismiss->size());
    const QImage idle = banner.grab(area).toImage();

    QTest::mouseMove(dismiss);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(dismiss, &enter);
    dismiss->setDown(true);
    const QImage pressed = banner.grab(area).toImage();
    dismiss->setDown(false);
    EXPECT_EQ(pressed, idle);
}

TEST_F(MainWindowTest, SectionViewsShowWhenTheStateHasTheirSection)
{
    auto* spectrumView = new QLabel(u"spectrum"_s);
    auto* healthView = new QLabel(u"health"_s);
    window.setSectionView(MainSection::spectrum, spectrumView);
    window.setSectionView(MainSection::streamHealth, healthView);
    EXPECT_FALSE(spectrumView->isVisible());
    EXPECT_FALSE(healthView->isVisible());
    window.toolbarAction(ToolbarAction::toggleSpectrumAnalyzer)->trigger();
    EXPECT_TRUE(spectrumView->isVisible());
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    window.toolbarAction(ToolbarAction::toggleBroadcasting)->trigger();
    EXPECT_TRUE(healthView->isVisible());
}

TEST_F(MainWindowTest, TheSummarySheetOpensAfterALongBroadcastAndClosingItTellsTheController)
{
    window.setSummarySheetFactory([](QWidget* sheet) { return new QLabel(u"summary"_s, sheet); });
    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    state->startBroadcasting();
    for (int second = 0; second < 11; ++second) {
        rig.clock.advance(std::chrono::seconds(1));
        test::processPendingEvents();
    }
    state->stopBroadcasting();
    ASSERT_TRUE(state->showStreamSummary());
    auto* sheet = window.findChild<QDialog*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
    EXPECT_FALSE(state->showStreamSummary());
}

// The window as the application puts it together, each section's view in its place and the
// summary sheet's content made by installSectionViews().
class SummarySheetTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        installSectionViews(window, model, *state, spectrum, desktop);
        MainWindowTest::SetUp();
    }

    /// A broadcast of `seconds` to `destinations` (recorded or not), started and stopped as the
    /// schedule or the API do, whatever the window shows.
    void broadcast(const model::ServerDestinationList& destinations, int seconds, bool recorded)
    {
        state->setDestinations(destinations);
        state->startBroadcasting();
        ASSERT_TRUE(state->isStreaming());
        if (recorded) {
            state->startRecording();
            ASSERT_TRUE(state->isRecording());
        }
        for (int second = 0; second < seconds; ++second) {
            rig.clock.advance(1s);
            test::processPendingEvents();
        }
        state->stopBroadcasting();
        test::processPendingEvents();
    }

    QDialog* sheet() const { return window.findChild<QDialog*>(); }

    /// Every text of the sheet, as it reads: its labels and its buttons.
    static QStringList textsOf(const QWidget& sheet)
    {
        QStringList texts;
        for (const QLabel* label : sheet.findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        for (const QPushButton* button : sheet.findChildren<QPushButton*>()) {
            texts.append(button->text());
        }
        return texts;
    }

    /// The sheet shows `summary` and nothing else: its running time and figures, its servers
    /// line and recording button when it has them, each read out as shown.
    static void expectShows(const QWidget& sheet, const broadcast::StreamSummary& summary)
    {
        const StreamSummaryPresentation expected = presentStreamSummary(summary);
        const QStringList texts = textsOf(sheet);
        EXPECT_TRUE(texts.contains(expected.duration)) << expected.duration.toStdString();
        for (const SummaryFigure& figure : expected.figures) {
            EXPECT_TRUE(texts.contains(figure.value)) << figure.value.toStdString();
            const auto cards = sheet.findChildren<QWidget*>();
            const auto card = std::find_if(cards.begin(), cards.end(), [&](const QWidget* widget) {
                return widget->accessibleName() == figure.label;
            });
            ASSERT_NE(card, cards.end()) << figure.label.toStdString();
            EXPECT_EQ((*card)->accessibleDescription(), figure.value) << "read out as shown";
        }
        const bool anyServersLine =
            std::any_of(texts.begin(), texts.end(), [](const QString& text) {
                return text.startsWith(u"Broadcast to "_s);
            });
        EXPECT_EQ(anyServersLine, expected.serversText.has_value());
        if (expected.serversText) {
            EXPECT_TRUE(texts.contains(*expected.serversText));
        }
        EXPECT_EQ(texts.count(streamSummaryCard().revealTitle), expected.recordingPath ? 1 : 0);
    }

    /// Presses the sheet's recording button and answers the file it shows.
    QString revealedByTheSheet()
    {
        for (QPushButton* button : sheet()->findChildren<QPushButton*>()) {
            if (button->text() == streamSummaryCard().revealTitle) {
                const std::size_t before = desktop.requests.size();
                QTest::mouseClick(button, Qt::LeftButton);
                return desktop.requests.size() > before ? desktop.requests.back().path : QString();
            }
        }
        return {};
    }
};

// A sheet left open over the next broadcast (started and stopped from the schedule, the API or a
// key in another window) shows one broadcast's summary whole: the running time, the figures, the
// servers line and the recording button all of the summary the controller holds, never the new
// figures under the heading and beside the recording of the one before. While the summary stays
// its broadcast's (the controller announces it again as the audio lost at a late close is counted
// into it), the sheet keeps the content it has.
TEST_F(SummarySheetTest, AnOpenSheetShowsOnlyTheBroadcastWhoseSummaryTheControllerHolds)
{
    using broadcast::testing::Rig;
    ASSERT_NO_FATAL_FAILURE(
        broadcast({Rig::localDestination(1), Rig::localDestination(2)}, 11, true));
    ASSERT_TRUE(state->lastStreamSummary().has_value());
    const broadcast::StreamSummary first = *state->lastStreamSummary();
    ASSERT_EQ(first.destinationCount, 2);
    ASSERT_TRUE(first.recordingURL.has_value());
    const QPointer<QDialog> open = sheet();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isVisible());
    const QPointer<StreamSummaryView> firstContent = open->findChild<StreamSummaryView*>();
    ASSERT_NE(firstContent, nullptr);
    expectShows(*open, first);

    Q_EMIT state->lastStreamSummaryChanged();
    test::processPendingEvents();
    EXPECT_EQ(open->findChild<StreamSummaryView*>(), firstContent) << "the same broadcast's";
    expectShows(*open, *state->lastStreamSummary());

    ASSERT_NO_FATAL_FAILURE(broadcast({Rig::localDestination(3)}, 13, true));
    ASSERT_TRUE(state->lastStreamSummary().has_value());
    const broadcast::StreamSummary second = *state->lastStreamSummary();
    ASSERT_NE(presentStreamSummary(second).duration, presentStreamSummary(first).duration);
    ASSERT_TRUE(second.recordingURL.has_value());
    ASSERT_NE(second.recordingURL, first.recordingURL);
    ASSERT_TRUE(open) << "the sheet stays open";
    EXPECT_TRUE(open->isVisible());
    EXPECT_EQ(sheet(), open);
    expectShows(*open, second);
    const auto contents = open->findChildren<StreamSummaryView*>();
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(contents.front()->presentation(), presentStreamSummary(second));
    EXPECT_EQ(revealedByTheSheet().toStdString(), second.recordingURL->toLocalFile().toStdString())
        << "the recording of the broadcast the figures describe";

    QTest::keyClick(open.data(), Qt::Key_Return);
    EXPECT_FALSE(state->showStreamSummary()) << "Return presses the new content's Done";
}

// The audio a connection loses as it closes after the stop (its server reads nothing, then resets
// it) is counted into the summary after the sheet has opened: the open sheet shows the grown
// summary in the content it has, every figure as it reads.
TEST_F(SummarySheetTest, AnOpenSheetShowsTheAudioLostAtALateCloseInPlace)
{
    using Script = test::ScriptedTcpServer::Script;
    test::ScriptedTcpServer starved;
    starved.setDefaultScript(Script::answer("HTTP/1.0 200 OK\r\n\r\n", Script::Then::stopReading));
    ASSERT_TRUE(starved.listen(4096));
    const auto destination = broadcast::testing::Rig::localDestination(starved.port());
    state->setDestinations({destination});
    state->startBroadcasting();
    ASSERT_TRUE(test::processEventsUntil([&] {
        return destination->connectionStatus().kind == model::ConnectionStatus::Kind::connected;
    }));
    ASSERT_TRUE(rig.playSeconds(*state, 11));
    state->stopBroadcasting();
    test::processPendingEvents();
    ASSERT_TRUE(state->lastStreamSummary().has_value());
    const broadcast::StreamSummary atStop = *state->lastStreamSummary();
    const QPointer<QDialog> open = sheet();
    ASSERT_NE(open, nullptr);
    const QPointer<StreamSummaryView> content = open->findChild<StreamSummaryView*>();
    ASSERT_NE(content, nullptr);
    expectShows(*open, atStop);

    starved.close(0);
    ASSERT_TRUE(test::processEventsUntil([&] {
        return state->lastStreamSummary()->droppedFrames > atStop.droppedFrames;
    })) << "the close lost nothing";
    ASSERT_TRUE(open);
    EXPECT_EQ(open->findChild<StreamSummaryView*>(), content) << "the same broadcast's";
    expectShows(*open, *state->lastStreamSummary());
}

} // namespace
} // namespace zelvor::ui
