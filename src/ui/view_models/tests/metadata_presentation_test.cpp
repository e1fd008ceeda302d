/*
 * Checks what the metadata card shows and when its edits reach the controller. A table covers the
 * choice between button and confirmation; the other tests drive a MetadataViewModel over a real
 * BroadcasterState. Idle edits go straight into the controller, while live edits stay in the card
 * until update() or submit() pushes them. Changes made in the controller come back to the card and
 * are merged with what has been typed. The view model's timer is replaced by a queue, so a
 * confirmation stays up until the test calls runTimers().
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/metadata_presentation.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using broadcast::StreamMetadata;

TEST(MetadataPresentationTest, TheHeaderShowsTheConfirmationOrTheButtonOrNothing)
{
    // The button needs a broadcast, an unsaved change and no confirmation on show. The
    // confirmation follows its own input even when idle, so it has no column of its own.
    const struct
    {
        bool streaming;
        bool unsaved;
        bool confirming;
        bool button;
    } cases[] = {
        {false, false, false, false},
        {false, true, false, false}, // idle edits wait for a broadcast
        {true, false, false, false},
        {true, true, false, true},
        {true, true, true, false}, // the confirmation takes the button's place
        {false, false, true, false},
    };
    for (const auto& c : cases) {
        const MetadataPanelPresentation p =
            presentMetadataPanel({c.streaming, c.unsaved, c.confirming});
        EXPECT_EQ(p.showUpdateButton, c.button)
            << c.streaming << ' ' << c.unsaved << ' ' << c.confirming;
        EXPECT_EQ(p.showConfirmation, c.confirming)
            << c.streaming << ' ' << c.unsaved << ' ' << c.confirming;
    }
}

// The card over the real controller; its timer runs when the test says.
class MetadataViewModelTest : public ::testing::Test
{
protected:
    void startBroadcast()
    {
        state->setDestinations({broadcast::testing::Rig::localDestination(1)});
        state->startBroadcasting();
        // A fatal failure here leaves just this helper: the calling test is marked as failed but
        // still runs on.
        ASSERT_TRUE(state->isStreaming());
    }

    void runTimers()
    {
        // The queue is taken over before anything runs, so work that schedules more work adds to
        // the next run and not to the vector being walked.
        auto due = std::move(pending);
        pending.clear();
        for (auto& work : due) {
            work();
        }
    }

    // The order of these members matters. The rig makes the state, the model refers to the state,
    // and the model's callback writes to the two vectors, so the model comes last and is destroyed
    // first.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
    std::vector<std::function<void()>> pending;
    std::vector<std::chrono::milliseconds> delays;
    MetadataViewModel model{
        *state,
        [this](std::chrono::milliseconds delay, QObject* /*context*/, std::function<void()> work) {
            // Nothing waits here: the delay is recorded for checking and the work is kept until
            // runTimers().
            delays.push_back(delay);
            pending.push_back(std::move(work));
        }};
};

TEST_F(MetadataViewModelTest, IdleEditsGoIntoTheControllerAtOnceAndReturnDoesNothing)
{
    model.edit(MetadataField::title, u"Morning Show"_s);
    EXPECT_EQ(state->currentMetadata().title, u"Morning Show"_s);
    // The controller already holds the title, yet the change counts as unsaved: the flag stands
    // for edits not yet pushed to a broadcast.
    EXPECT_TRUE(model.hasUnsavedChanges());
    EXPECT_FALSE(model.presentation().showUpdateButton);
    model.submit();
    EXPECT_TRUE(model.hasUnsavedChanges()) << "Return between broadcasts pushes nothing";

    startBroadcast();
    EXPECT_TRUE(model.presentation().showUpdateButton) << "the pending change shows once live";
}

TEST_F(MetadataViewModelTest, UpdatePushesConfirmsAndTheConfirmationGoesAfterItsTime)
{
    startBroadcast();
    state->updateMetadata({u"t"_s, u"a"_s, u"g"_s, u"https://art/1.png"_s});
    model.edit(MetadataField::artist, u"DJ Kay"_s);
    EXPECT_EQ(state->currentMetadata().artist, u"a"_s) << "live edits are held until pushed";
    EXPECT_EQ(model.text(MetadataField::artist), u"DJ Kay"_s);
    ASSERT_TRUE(model.presentation().showUpdateButton);

    // Attached after the setup, so it counts the push alone. A single signal shows that the fields
    // go out as one update and not one by one.
    QSignalSpy pushed(state.get(), &broadcast::BroadcasterState::currentMetadataChanged);
    model.update();
    EXPECT_EQ(pushed.count(), 1);
    EXPECT_EQ(state->currentMetadata(),
              (StreamMetadata{u"t"_s, u"DJ Kay"_s, u"g"_s, u"https://art/1.png"_s}))
        << "the artwork address is left as it was";
    EXPECT_FALSE(model.hasUnsavedChanges());
    EXPECT_EQ(model.presentation(), (MetadataPanelPresentation{true, false}));
    ASSERT_EQ(delays, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)});

    // An edit made during the confirmation is kept but brings no button yet. When the timer runs,
    // the confirmation gives way to the button, because the genre is still unsaved.
    model.edit(MetadataField::genre, u"Jazz"_s);
    EXPECT_EQ(model.presentation(), (MetadataPanelPresentation{true, false}));
    runTimers();
    EXPECT_EQ(model.presentation(), (MetadataPanelPresentation{false, true}));
}

TEST_F(MetadataViewModelTest, ReturnWhileLivePushesWithoutConfirmationAndEmptyFieldsPushEmpty)
{
    state->updateMetadata({u"t"_s, u"a"_s, u"g"_s, {}});
    startBroadcast();
    // Goes through the card's own rows, so a field added there is cleared here as well.
    for (const MetadataFieldRow& row : metadataFieldRows()) {
        model.edit(row.field, QString());
    }
    model.submit();
    EXPECT_EQ(state->currentMetadata(), StreamMetadata{});
    EXPECT_EQ(model.presentation(), (MetadataPanelPresentation{false, false}));
    // submit() pushes as update() does but schedules no timer, since there is no confirmation to
    // take away.
    EXPECT_TRUE(pending.empty());
}

TEST_F(MetadataViewModelTest, AChangeFromElsewhereMarksTheCardAndReplacesOnlyTheFieldsItChanged)
{
    startBroadcast();
    model.edit(MetadataField::genre, u"Talk"_s);
    model.update();
    runTimers();
    ASSERT_FALSE(model.hasUnsavedChanges());
    model.edit(MetadataField::artist, u"typed"_s);

    QSignalSpy texts(&model, &MetadataViewModel::textsChanged);
    // What counts is the difference from the controller's earlier metadata, not from the text in
    // the card. The title changes and replaces the card's; the artist is the same there before and
    // after, so the typed text survives.
    state->updateMetadata({u"Song"_s, QString(), u"Talk"_s, {}}); // say, the now-playing feature
    EXPECT_EQ(texts.count(), 1);
    EXPECT_EQ(model.text(MetadataField::title), u"Song"_s);
    EXPECT_EQ(model.text(MetadataField::artist), u"typed"_s) << "the artist did not change there";
    EXPECT_TRUE(model.presentation().showUpdateButton);

    // Edits still held when the broadcast ends become the controller's metadata.
    state->stopBroadcasting();
    // The merged result: title and genre from the controller, the artist from the held edit.
    EXPECT_EQ(state->currentMetadata(), (StreamMetadata{u"Song"_s, u"typed"_s, u"Talk"_s, {}}));
    EXPECT_TRUE(model.hasUnsavedChanges());
}

} // namespace
} // namespace zelvor::ui
