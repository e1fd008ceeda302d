/*
 * Works the recording strip, the now-playing card and the stream summary with clicks and keys, and
 * checks the controller's state, the requests made of the desktop and the texts shown. The strip's
 * fixture has a broadcast running around each test, and its tests go both ways: a click changes
 * the state, and a change made on the state shows on the button. The summary tests need no
 * controller, as summaryWith() builds the figures they hand to the view. FakeDesktopServices
 * collects requests in order, so comparing the whole list also catches one too many.
 */
#include "audio/now_playing_monitor.h"
#include "audio/stream_recorder.h"
#include "broadcast/testing/controller_rig.h"
#include "desktop/testing/fake_desktop_services.h"
#include "support/event_loop.h"
#include "ui/main_window/now_playing_view.h"
#include "ui/main_window/recording_strip_view.h"
#include "ui/main_window/stream_summary_view.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using desktop::testing::FakeDesktopServices;
using Request = FakeDesktopServices::Request;
using RequestKind = FakeDesktopServices::Kind;

class RecordingStripViewTest : public ::testing::Test
{
protected:
    // The broadcast is already running when the view is shown and when a test body begins.
    void SetUp() override
    {
        state->setDestinations({broadcast::testing::Rig::localDestination(1)});
        state->startBroadcasting();
        view.show();
    }
    void TearDown() override { state->stopBroadcasting(); }

    // Finds the record button by type alone: the icon buttons are QToolButtons, which are not
    // QPushButtons.
    QPushButton* recordButton() { return view.findChild<QPushButton*>(); }
    // Null when no button has the name, so callers assert on the result before using it.
    QToolButton* iconButton(const QString& accessibleName)
    {
        for (auto* button : view.findChildren<QToolButton*>()) {
            if (button->accessibleName() == accessibleName) {
                return button;
            }
        }
        return nullptr;
    }

    // The view refers to the state and the desktop, so it is declared last and destroyed first.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    FakeDesktopServices desktop;
    RecordingStripView view{*state, desktop};
};

TEST_F(RecordingStripViewTest, TheRecordButtonTogglesTheRecordingAndFollowsIt)
{
    ASSERT_NE(recordButton(), nullptr);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_TRUE(state->isRecording());
    EXPECT_TRUE(view.presentation().showsFigures);
    QTest::mouseClick(recordButton(), Qt::LeftButton);
    EXPECT_FALSE(state->isRecording());

    state->startRecording(); // the toolbar's Ctrl+Shift+R, say
    // Read straight after the call, with no events run between: the button must follow the state
    // within startRecording() itself.
    EXPECT_EQ(recordButton()->text(), u"Stop Recording"_s);
    EXPECT_EQ(recordButton()->toolTip(), u"Stop recording to disk"_s);
    state->stopRecording();
    EXPECT_EQ(recordButton()->text(), u"Record Locally"_s);
}

TEST_F(RecordingStripViewTest, TheFolderButtonRevealsTheFileOnlyWhileRecording)
{
    QToolButton* folder = iconButton(u"Show recordings in the file manager"_s);
    ASSERT_NE(folder, nullptr);
    const QString directory = state->streamRecorder().recordingsDirectory();

    folder->click();
    state->startRecording();
    // Taken while the recording runs, as the next click must reveal this very file.
    const QString file = state->streamRecorder().currentFileURL().value().toLocalFile();
    folder->click();
    state->stopRecording();
    folder->click();

    // One request for each click, before, during and after the recording: folder, file, folder.
    const std::vector<Request> expected{{RequestKind::openFolder, directory},
                                        {RequestKind::revealFile, file},
                                        {RequestKind::openFolder, directory}};
    EXPECT_EQ(desktop.requests, expected);
}

TEST_F(RecordingStripViewTest, TheHistoryButtonAsksForTheRecordingsWindow)
{
    QToolButton* history = iconButton(u"Recording history"_s);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->toolTip(), u"Browse past recordings"_s);
    QSignalSpy requested(&view, &RecordingStripView::windowRequested);
    // Space presses the focused button, so this also shows that the button works from the
    // keyboard.
    history->setFocus();
    QTest::keyClick(history, Qt::Key_Space);
    ASSERT_EQ(requested.size(), 1);
    // The first argument of the first emission names the window asked for.
    EXPECT_EQ(requested.at(0).at(0).toString(), u"recordings"_s);
}

TEST(NowPlayingViewTest, TheCardFollowsWhatThePlayerReports)
{
    broadcast::testing::Rig rig;
    const auto state = rig.make(); // follows the media players, unlike a test run
    NowPlayingView view(*state);
    view.show();
    *rig.playing = QVariantMap{{u"title"_s, u"Song"_s}, {u"artist"_s, u"Band"_s}};
    state->nowPlayingMonitor().start();
    // Each pass moves the rig's clock on by one poll interval, so a poll falls due without real
    // waiting. The passes go on until an answer has reached the card.
    ASSERT_TRUE(test::processEventsUntil([&] {
        rig.clock.advance(audio::NowPlayingMonitor::kPollInterval);
        return view.accessibleName() == u"Now playing: Song by Band"_s;
    }));
    state->nowPlayingMonitor().stop();
}

// Passing nullopt makes a summary without a recording. Fields not set here keep their defaults,
// which lets a test change one, such as droppedFrames, and compare.
broadcast::StreamSummary summaryWith(int destinations, std::optional<QUrl> recording)
{
    broadcast::StreamSummary summary;
    summary.totalDuration = 3600.0;
    summary.connectedDuration = 3600.0;
    summary.codec = u"MP3"_s;
    summary.destinationCount = destinations;
    summary.recordingURL = std::move(recording);
    return summary;
}

TEST(StreamSummaryViewTest, ReturnPressesDoneWhereverTheFocusIs)
{
    FakeDesktopServices desktop;
    QDialog sheet;
    auto* view = new StreamSummaryView(
        summaryWith(1, QUrl::fromLocalFile(u"/music/Recording_1.caf"_s)), desktop, &sheet);
    (new QVBoxLayout(&sheet))->addWidget(view);
    QObject::connect(view, &StreamSummaryView::closeRequested, &sheet, &QDialog::accept);
    // Unlike exec(), open() returns at once, so the test can go on to press keys in the sheet.
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    auto* reveal = sheet.findChild<QPushButton*>();
    ASSERT_NE(reveal, nullptr);
    ASSERT_EQ(reveal->text(), u"Show Recording in File Manager"_s);
    // The focus is put on the other button on purpose: Return must still close the sheet and must
    // not reveal the file.
    reveal->setFocus();
    QTest::keyClick(reveal, Qt::Key_Return);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(desktop.requests.empty()) << "Return is not the reveal button's";
}

TEST(StreamSummaryViewTest, TheRevealButtonShowsTheRecordingAndIsThereOnlyWithOne)
{
    FakeDesktopServices desktop;
    StreamSummaryView withRecording(
        summaryWith(2, QUrl::fromLocalFile(u"/music/Recording_1.caf"_s)), desktop);
    auto buttons = withRecording.findChildren<QPushButton*>();
    // The reveal button comes first, then Done.
    ASSERT_EQ(buttons.size(), 2);
    buttons.front()->click();
    const std::vector<Request> revealed{{RequestKind::revealFile, u"/music/Recording_1.caf"_s}};
    EXPECT_EQ(desktop.requests, revealed);

    StreamSummaryView withoutRecording(summaryWith(1, std::nullopt), desktop);
    buttons = withoutRecording.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), u"Done"_s);
}

// The controller counts into the summary what a connection lost as it closed after the stop: the
// sheet already open shows the figures again, and reads them out as it shows them.
TEST(StreamSummaryViewTest, AnOpenSheetShowsTheSummaryAgainWhenItGrows)
{
    FakeDesktopServices desktop;
    const broadcast::StreamSummary atStop = summaryWith(2, std::nullopt);
    StreamSummaryView view(atStop, desktop);
    broadcast::StreamSummary grown = atStop;
    grown.droppedFrames = 96000;
    // Guards the test: if both summaries read the same, the checks below would pass even on a view
    // that ignored present().
    ASSERT_NE(presentStreamSummary(grown), presentStreamSummary(atStop));

    view.present(grown);
    EXPECT_EQ(view.presentation(), presentStreamSummary(grown));
    QStringList shown;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        shown.append(label->text());
    }
    for (const SummaryFigure& figure : presentStreamSummary(grown).figures) {
        EXPECT_TRUE(shown.contains(figure.value)) << figure.value.toStdString();
    }
    // The card is looked up by its accessible name, since its description is what a screen reader
    // gets as the value.
    const auto cards = view.findChildren<QWidget*>();
    const auto dropped = std::find_if(cards.begin(), cards.end(), [](const QWidget* card) {
        return card->accessibleName() == u"Dropped Frames"_s;
    });
    ASSERT_NE(dropped, cards.end());
    EXPECT_EQ((*dropped)->accessibleDescription(), u"96000"_s) << "read out as shown";
    EXPECT_EQ(view.findChildren<QPushButton*>().size(), 1) << "no recording: only Done";
}

TEST(StreamSummaryViewTest, EveryTextStandsCentredUnderItsSymbol)
{
    FakeDesktopServices desktop;
    StreamSummaryView view(summaryWith(1, std::nullopt), desktop);
    view.show();
    test::processPendingEvents();
    // Where a label draws its text, in the view's coordinates.
    const auto textCentre = [&view](const QLabel* label) {
        // A label can be wider than its text, so its own centre proves nothing. With 40 pixels of
        // text in a label 100 wide, centred text has its middle at 50, left-aligned text at 20.
        const QRect drawn = QStyle::alignedRect(label->layoutDirection(),
                                                label->alignment(),
                                                label->fontMetrics().size(0, label->text()),
                                                label->contentsRect());
        return label->mapTo(&view, QRectF(drawn).center()).x();
    };
    // Counted so that the test fails if the loop below finds too few stacks to check.
    int stacks = 0;
    for (QWidget* stack : view.findChildren<QWidget*>()) {
        if (qobject_cast<QVBoxLayout*>(stack->layout()) == nullptr) {
            continue; // the servers line sets its symbol beside the text
        }
        // Direct children only, so an outer column does not take the labels of the cards inside it
        // for its own.
        const auto labels = stack->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        const auto symbol = std::find_if(
            labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); });
        if (symbol == labels.end()) {
            continue;
        }
        ++stacks;
        // The symbol's geometry is relative to its parent, so the parent's offset in the view is
        // added to compare it with textCentre().
        const double centre = QRectF((*symbol)->geometry()).center().x() +
                              (*symbol)->parentWidget()->mapTo(&view, QPoint()).x();
        for (const QLabel* label : labels) {
            // Skips labels without text, such as one that shows just a symbol.
            if (!label->text().isEmpty()) {
                EXPECT_NEAR(textCentre(label), centre, 1.0) << label->text().toStdString();
            }
        }
    }
    EXPECT_EQ(stacks, 7) << "the header and six figures";
}

} // namespace
} // namespace zelvor::ui
