/*
 * Checks how audio sources become what the source selector and its mix sheet show. Plain functions
 * give a source its symbol, colour, badges and detail, and `presentSourceSelector` combines the
 * list, the choice and the streaming and preview flags into one presentation. For a mix,
 * `MultiAppSelection` turns sources into rows, `setOn` switches them by process id, and
 * `makeComposite` builds a source that `applyConfirmedComposite` hands to the controller. The
 * controller's list and choice then come back through `sourceSelectorInputs`. The controller tests
 * must refresh the sources before they look one up by name.
 */
#include "broadcast/testing/controller_rig.h"
#include "ui/view_models/source_selector_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using model::AudioSource;

// Builds an application source; fields not named here keep their defaults. A missing bundle or
// process id stays empty, which the detail text and the sheet's rows treat as cases of their own.
AudioSource application(std::uint32_t id,
                        const QString& name,
                        std::optional<QString> bundle,
                        std::optional<std::int32_t> pid)
{
    AudioSource source;
    source.id = id;
    source.name = name;
    source.bundleIdentifier = std::move(bundle);
    source.pid = pid;
    return source;
}

// Ids count from 1 and process ids from 1001, so a mix that confused the two would show in the
// comparisons below.
const AudioSource kRadio = application(1, u"Radio"_s, u"org.radio"_s, 1001);
const AudioSource kEditor = application(2, u"Editor"_s, u"org.editor"_s, 1002);
const AudioSource kBrowser = application(3, u"Browser"_s, u"org.browser"_s, 1003);
const AudioSource kFamily = application(4, u"Zelvor Studio"_s, u"com.zelvor.studio"_s, 1004);
const AudioSource kNoBundle = application(5, u"<b>tool</b>"_s, std::nullopt, 4242);
// With neither a bundle nor a process id, this source can be described but cannot become a row in
// the mix sheet.
const AudioSource kNothingKnown = application(6, u"ghost"_s, std::nullopt, std::nullopt);
const AudioSource kFile = AudioSource::file(QUrl::fromLocalFile(u"/home/a/Music/set.mp3"_s));
const AudioSource kMix =
    AudioSource::composite(u"Radio + Editor + Browser"_s, {kRadio, kEditor, kBrowser});

TEST(SourceSelectorPresentationTest, EachKindHasItsSymbolColourBadgesAndDetail)
{
    // For an application the detail is the bundle id, else the process id, else `PID: 0`. The
    // family look depends on how the bundle id begins: `com.zelvor.studio` gets it,
    // `org.com.zelvor` does not. A mix counts its components in the detail, 3 here.
    const struct
    {
        const char* what;
        AudioSource source;
        QString symbol;
        ThemeColor colour;
        QList<SourceBadge> badges;
        QString detail;
    } cases[] = {
        {"file", kFile, u"doc.richtext.fill"_s, ThemeColor::orange, {}, u"/home/a/Music/set.mp3"_s},
        {"system audio",
         AudioSource::systemWide(),
         u"macbook.and.iphone"_s,
         ThemeColor::accent,
         {},
         u"Captures all audio output from the system"_s},
        {"mix of three, not purple",
         kMix,
         u"square.stack.3d.up"_s,
         ThemeColor::secondaryLabel,
         {SourceBadge::mix},
         u"Combined audio from 3 apps"_s},
        {"family application",
         kFamily,
         u"wand.and.stars"_s,
         ThemeColor::purple,
         {SourceBadge::zelvor},
         u"com.zelvor.studio"_s},
        {"other application", kRadio, u"app"_s, ThemeColor::secondaryLabel, {}, u"org.radio"_s},
        {"no application id", kNoBundle, u"app"_s, ThemeColor::secondaryLabel, {}, u"PID: 4242"_s},
        {"no process id either",
         kNothingKnown,
         u"app"_s,
         ThemeColor::secondaryLabel,
         {},
         u"PID: 0"_s},
        {"prefix must lead the id",
         application(7, u"x"_s, u"org.com.zelvor"_s, 7),
         u"app"_s,
         ThemeColor::secondaryLabel,
         {},
         u"org.com.zelvor"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourceSymbol(c.source), c.symbol) << c.what;
        EXPECT_EQ(sourceColour(c.source), c.colour) << c.what;
        EXPECT_EQ(sourceBadges(c.source), c.badges) << c.what;
        EXPECT_EQ(sourceDetail(c.source), c.detail) << c.what;
    }
    EXPECT_EQ(badgeText(SourceBadge::zelvor), u"ZELVOR"_s);
    // The badge has a colour separate from the symbol's: a mix has a blue badge beside a symbol in
    // the secondary label colour.
    EXPECT_EQ(badgeColour(SourceBadge::zelvor), ThemeColor::purple);
    EXPECT_EQ(badgeText(SourceBadge::mix), u"MIX"_s);
    EXPECT_EQ(badgeColour(SourceBadge::mix), ThemeColor::blue);
}

TEST(SourceSelectorPresentationTest, StreamingLocksTheControlsAndLightsTheDot)
{
    const char16_t* const idleHelp = source_selector::kMultiAppHelp;
    const char16_t* const liveHelp = source_selector::kMultiAppHelpLive;
    const ThemeColor dimmed = ThemeColor::tertiaryLabel;
    const ThemeColor green = ThemeColor::green;
    // Streaming alone decides the controls, the mix sheet, the help text and the dot. The preview
    // button needs a selected source as well, and must be off while live. Previewing does not lock
    // anything; it changes only how that button looks.
    const struct
    {
        bool selected;
        bool streaming;
        bool previewing;
        bool controls;
        bool preview;
        bool mixSheet;
        const char16_t* multiHelp;
        ThemeColor dot;
    } cases[] = {
        {false, false, false, true, false, true, idleHelp, dimmed}, // nothing to preview
        {true, false, false, true, true, true, idleHelp, dimmed},
        {true, false, true, true, true, true, idleHelp, dimmed},
        // Live: no mix can be made, so a sheet opened before closes.
        {true, true, false, false, false, false, liveHelp, green},
        {true, true, true, false, false, false, liveHelp, green},
    };
    for (const auto& c : cases) {
        // The order is available sources, selected source, streaming, previewing. The last two are
        // both bool, so swapping them would still compile.
        SourceSelectorInputs in{
            {AudioSource::systemWide(), kRadio}, std::nullopt, c.streaming, c.previewing};
        if (c.selected) {
            in.selectedSource = kRadio;
        }
        const SourceSelectorPresentation p = presentSourceSelector(in);
        const auto where = testing::Message() << c.selected << c.streaming << c.previewing;
        EXPECT_EQ(p.sourceControlsEnabled, c.controls) << where;
        EXPECT_EQ(p.allowsMixSheet, c.mixSheet) << where;
        EXPECT_EQ(p.previewEnabled, c.preview) << where;
        EXPECT_EQ(p.multiAppHelp, QString::fromUtf16(c.multiHelp)) << where;
        EXPECT_EQ(p.statusDotColour, c.dot) << where;
        EXPECT_EQ(p.showDetail, c.selected) << where;
        // `kRadio` stands second in the list, behind the system audio, hence index 1.
        EXPECT_EQ(p.selectedEntry, c.selected ? std::optional<int>(1) : std::nullopt) << where;
        // The button's look follows `previewing` even while live: in the last row it shows the red
        // stop symbol although it is disabled.
        EXPECT_EQ(p.previewSymbol, c.previewing ? u"stop.fill"_s : u"play.fill"_s) << where;
        EXPECT_EQ(p.previewColour, c.previewing ? ThemeColor::red : ThemeColor::accent) << where;
        EXPECT_EQ(p.previewHelp, c.previewing ? u"Stop audio preview"_s : u"Preview audio source"_s)
            << where;
        EXPECT_EQ(p.previewAccessibleName, c.previewing ? u"Stop preview"_s : u"Preview audio"_s)
            << where;
    }
}

TEST(SourceSelectorPresentationTest, ASelectedFileOutsideTheListGetsAnEntryOfItsOwnAtTheEnd)
{
    // A separate object for the same URL. The second row thus shows that a listed file is
    // recognised by value, so it does not appear twice.
    const AudioSource sameFile = AudioSource::file(*kFile.fileURL);
    const struct
    {
        const char* what;
        QList<AudioSource> available;
        std::optional<AudioSource> selected;
        int entries;
        // An index into the entries, which may be one longer than the available list: two sources
        // and an unlisted file make 3 entries, with the file at index 2. An unlisted application
        // gets neither an entry nor an index.
        std::optional<int> selectedEntry;
    } cases[] = {
        {"file not listed", {AudioSource::systemWide(), kRadio}, kFile, 3, 2},
        {"equal file listed", {sameFile, kRadio}, kFile, 2, 0},
        {"an application is no file", {kRadio}, kEditor, 1, std::nullopt},
        {"nothing selected", {kRadio}, std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        const SourceSelectorPresentation p =
            presentSourceSelector({c.available, c.selected, false, false});
        ASSERT_EQ(p.entries.size(), c.entries) << c.what;
        EXPECT_EQ(p.selectedEntry, c.selectedEntry) << c.what;
    }
    const SourceSelectorPresentation p = presentSourceSelector({{kRadio}, kFile, false, false});
    EXPECT_EQ(p.entries.last().symbol, u"doc.richtext.fill"_s);
    EXPECT_EQ(p.entries.last().colour, ThemeColor::orange);
    // The entry is named after the last part of the file's path.
    EXPECT_EQ(p.entries.last().name, u"set.mp3"_s);
}

TEST(SourceSelectorPresentationTest, TheSheetIsOfferedEverythingButSystemAudio)
{
    // Order is kept, and the mix and the file still pass here. They are dropped later, when
    // `MultiAppSelection` builds its rows.
    EXPECT_EQ(multiAppCandidates({AudioSource::systemWide(), kRadio, kMix, kFile}),
              (QList<AudioSource>{kRadio, kMix, kFile}));
}

// Against the controller: what a confirmed mix and a later refresh do to the list and the choice.
class SourceSelectorControllerTest : public ::testing::Test
{
protected:
    // Looks a source up by name in the controller's current list. It returns a copy, so the result
    // outlives a refresh of that list; an unknown name gives a default source instead of ending
    // the test.
    AudioSource listed(const QString& name) const
    {
        const auto& sources = state->availableSources();
        const auto found = std::find_if(
            sources.begin(), sources.end(), [&](const auto& s) { return s.name == name; });
        return found == sources.end() ? AudioSource{} : *found;
    }

    // The rig is declared first and so destroyed last, after the controller it made.
    broadcast::testing::Rig rig;
    std::unique_ptr<broadcast::BroadcasterState> state = rig.make(true);
};

TEST_F(SourceSelectorControllerTest, AConfirmedMixIsSelectedAndListedOnce)
{
    state->refreshAudioSources();
    // Counted after the refresh and before the mix, so that the later sizes show exactly how many
    // entries the mix added.
    const qsizetype before = state->availableSources().size();
    const AudioSource mix =
        AudioSource::composite(u"Radio + Browser"_s, {listed(u"Radio"_s), listed(u"Browser"_s)});

    // One call does both: it appends the mix to the list and selects it.
    applyConfirmedComposite(*state, mix);
    EXPECT_EQ(state->selectedSource(), mix);
    ASSERT_EQ(state->availableSources().size(), before + 1);
    EXPECT_EQ(state->availableSources().last(), mix);

    // The same applications in the same order make an equal mix: chosen again, not listed again.
    state->setSelectedSource(AudioSource::systemWide());
    // The name differs on purpose, since equality does not depend on it. System audio was selected
    // just before, so finding the mix selected again proves that this call made the choice.
    applyConfirmedComposite(
        *state, AudioSource::composite(u"again"_s, {listed(u"Radio"_s), listed(u"Browser"_s)}));
    EXPECT_EQ(state->selectedSource(), mix);
    EXPECT_EQ(state->availableSources().size(), before + 1);
}

TEST_F(SourceSelectorControllerTest, ARefreshDropsTheMixButKeepsTheChoiceAndItsDetail)
{
    state->refreshAudioSources();
    applyConfirmedComposite(
        *state,
        AudioSource::composite(
            u"mix"_s, {listed(u"Radio"_s), listed(u"audio editor"_s), listed(u"Browser"_s)}));
    // The refresh rebuilds the list without the mix but leaves the selection as it was, so the two
    // no longer agree.
    state->refreshAudioSources();

    const SourceSelectorPresentation p = presentSourceSelector(sourceSelectorInputs(*state));
    // An empty index does not mean that nothing is selected. Unlike a file outside the list, a mix
    // gets no entry of its own, and the selector has no entry to mark.
    EXPECT_FALSE(p.selectedEntry.has_value());
    EXPECT_EQ(p.entries.size(), state->availableSources().size()) << "no entry for the mix";
    EXPECT_TRUE(p.showDetail);
    // The detail is taken from the selected source itself, so it survives the loss of the entry.
    EXPECT_EQ(p.detail, u"Combined audio from 3 apps"_s);
}

TEST(MultiAppSelectionTest, OnlyRunningApplicationsGetRows)
{
    // A row needs a single application with a process id. The file, the mix and the system audio
    // are no such application, and `kNothingKnown` has no process id.
    const MultiAppSelection sheet(
        {kRadio, kFile, kNothingKnown, kMix, AudioSource::systemWide(), kFamily});
    ASSERT_EQ(sheet.rows().size(), 2);
    EXPECT_EQ(sheet.rows()[0].pid, 1001);
    EXPECT_EQ(sheet.rows()[0].symbol, u"app"_s);
    EXPECT_EQ(sheet.rows()[0].colour, ThemeColor::secondaryLabel);
    EXPECT_FALSE(sheet.rows()[0].showZelvorBadge);
    // Rows keep the order of the sources given, so the family application comes second here.
    EXPECT_EQ(sheet.rows()[1].name, u"Zelvor Studio"_s);
    EXPECT_EQ(sheet.rows()[1].symbol, u"wand.and.stars"_s);
    EXPECT_EQ(sheet.rows()[1].colour, ThemeColor::purple);
    EXPECT_TRUE(sheet.rows()[1].showZelvorBadge);
}

TEST(MultiAppSelectionTest, AMixNeedsTwoApplicationsAndFollowsTheListOrder)
{
    // Nothing is switched on at first. `makeComposite` returns an empty optional as long as
    // `canCreate` is false, so a caller that skips the check still gets no mix.
    MultiAppSelection sheet({kRadio, kEditor, kBrowser});
    EXPECT_FALSE(sheet.canCreate());
    EXPECT_FALSE(sheet.makeComposite());
    sheet.setOn(1003, true); // Browser first
    EXPECT_FALSE(sheet.canCreate());
    EXPECT_FALSE(sheet.makeComposite());
    sheet.setOn(1001, true);
    ASSERT_TRUE(sheet.canCreate());

    const std::optional<AudioSource> mix = sheet.makeComposite();
    ASSERT_TRUE(mix);
    EXPECT_TRUE(mix->isComposite);
    // The browser was switched on first, yet the radio leads: names and components follow the rows
    // and not the order of switching. Since equality of mixes depends on component order, the same
    // choice gives an equal mix each time.
    EXPECT_EQ(mix->name, u"Radio + Browser"_s);
    // Ids and process ids run in parallel: position 0 of both lists belongs to the radio, position
    // 1 to the browser.
    EXPECT_EQ(mix->componentProcessObjectIDs, (QList<std::uint32_t>{1, 3}));
    EXPECT_EQ(mix->componentPIDs, (QList<std::int32_t>{1001, 1003}));

    // Switching one off leaves a single application, which is below the minimum of two again.
    sheet.setOn(1001, false);
    EXPECT_FALSE(sheet.canCreate());
}

TEST(MultiAppSelectionTest, RowsSharingAProcessSwitchTogetherCountOnceAndBothJoin)
{
    // A second source with an id of its own, 8, but the radio's process id, 1001.
    const AudioSource secondStream = application(8, u"Radio (alerts)"_s, u"org.radio"_s, 1001);
    MultiAppSelection sheet({kRadio, secondStream, kEditor});
    // The switch is kept by process id, so this one call turns on both rows with 1001. They cannot
    // be chosen apart.
    sheet.setOn(1001, true);
    EXPECT_TRUE(sheet.isOn(kRadio.pid.value()));
    EXPECT_TRUE(sheet.isOn(secondStream.pid.value()));
    EXPECT_FALSE(sheet.canCreate()) << "one process is one application";

    sheet.setOn(1002, true);
    const std::optional<AudioSource> mix = sheet.makeComposite();
    ASSERT_TRUE(mix);
    // Two processes meet the minimum, but the mix has three components because both radio rows
    // join. Id 8 stands before 2, as the list order counts and not the size of the id.
    EXPECT_EQ(mix->name, u"Radio + Radio (alerts) + Editor"_s);
    EXPECT_EQ(mix->componentProcessObjectIDs, (QList<std::uint32_t>{1, 8, 2}));
}

} // namespace
} // namespace zelvor::ui
