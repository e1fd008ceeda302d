/*
 * Drives the processing panel's view model and checks what reaches the processor, in what order,
 * and what the panel shows. A changed control makes the panel write its full set of values through
 * ProcessorAccess and then, while an engine exists, pass the equaliser on; the fake processor logs
 * both paths. The fixture's store, clock and processor outlive the panels a test opens, so
 * reopening a panel shows what was kept outside it. Polling moves on when a test advances the
 * manual clock and runs pending events. The last test takes the same path through the real
 * controller.
 */
#include "audio/audio_processor.h"
#include "audio/dsp_engine.h"
#include "broadcast/testing/controller_rig.h"
#include "common/settings_store.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"
#include "ui/view_models/audio_processor_view_model.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;
using processing_panel::Slider;

QString nameOf(ProcessorSwitch which)
{
    // There is no default label, so a compiler can warn about an enumerator without a name. A
    // value outside the four falls through to a null string, which matches no entry of kPushOrder.
    switch (which) {
    case ProcessorSwitch::gate:
        return u"gateEnabled"_s;
    case ProcessorSwitch::compressor:
        return u"compressorEnabled"_s;
    case ProcessorSwitch::limiter:
        return u"limiterEnabled"_s;
    case ProcessorSwitch::equaliser:
        return u"eqEnabled"_s;
    }
    return {};
}

QString nameOf(ProcessorValue which)
{
    // Built on the first call and shared by later ones. The lookup below uses at(), which throws
    // for a missing key, so a ProcessorValue without a name ends the test instead of logging an
    // empty name.
    static const std::map<ProcessorValue, QString> names{
        {ProcessorValue::gateThreshold, u"gateThreshold"_s},
        {ProcessorValue::compressorThreshold, u"compressorThreshold"_s},
        {ProcessorValue::compressorRatio, u"compressorRatio"_s},
        {ProcessorValue::compressorAttack, u"compressorAttack"_s},
        {ProcessorValue::compressorRelease, u"compressorRelease"_s},
        {ProcessorValue::limiterCeiling, u"limiterCeiling"_s},
        {ProcessorValue::eqLowGain, u"eqLowGain"_s},
        {ProcessorValue::eqMidGain, u"eqMidGain"_s},
        {ProcessorValue::eqMidFreq, u"eqMidFreq"_s},
        {ProcessorValue::eqHighGain, u"eqHighGain"_s},
    };
    return names.at(which);
}

/// A processor that keeps its values and writes down every write, and a DSP engine that writes
/// down every call; the engine exists only while `broadcasting`.
class RecordingProcessor final : public ProcessorAccess, public EqualiserEngine
{
public:
    // Both maps are filled from a default-constructed Parameters, so the fake follows the real
    // defaults without repeating their numbers. An enumerator left out here would make read()
    // throw, because it looks up with at() and does not insert.
    RecordingProcessor()
    {
        // The processor's start-up values: all three stages on.
        const audio::AudioProcessor::Parameters p;
        switches = {{ProcessorSwitch::gate, p.gateEnabled},
                    {ProcessorSwitch::compressor, p.compressorEnabled},
                    {ProcessorSwitch::limiter, p.limiterEnabled},
                    {ProcessorSwitch::equaliser, p.eqEnabled}};
        values = {{ProcessorValue::gateThreshold, p.gateThreshold},
                  {ProcessorValue::compressorThreshold, p.compressorThreshold},
                  {ProcessorValue::compressorRatio, p.compressorRatio},
                  {ProcessorValue::compressorAttack, p.compressorAttack},
                  {ProcessorValue::compressorRelease, p.compressorRelease},
                  {ProcessorValue::limiterCeiling, p.limiterCeiling},
                  {ProcessorValue::eqLowGain, p.eqLowGain},
                  {ProcessorValue::eqMidGain, p.eqMidGain},
                  {ProcessorValue::eqMidFreq, p.eqMidFreq},
                  {ProcessorValue::eqHighGain, p.eqHighGain}};
    }

    bool read(ProcessorSwitch which) const override { return switches.at(which); }
    float read(ProcessorValue which) const override { return values.at(which); }
    // Stores first and then logs the name alone. A write that repeats the present value is logged
    // as well, which is how a test can tell "nothing was written" from "the same value was written
    // again".
    void write(ProcessorSwitch which, bool on) override
    {
        switches[which] = on;
        writes.push_back(nameOf(which));
    }
    void write(ProcessorValue which, float value) override
    {
        values[which] = value;
        writes.push_back(nameOf(which));
    }
    Metrics metrics() const override { return liveMetrics; }
    // The object is its own engine, and null means that no broadcast runs. The panel asks again
    // when it pushes, so a test can flip `broadcasting` after the panel has opened and the next
    // push follows it.
    EqualiserEngine* equaliserEngine() override { return broadcasting ? this : nullptr; }

    // The call goes to one log and its JSON to another, so a test can check the order of calls and
    // the content of the list separately.
    void loadPEQ(const QString& bandsJSON) override
    {
        engineCalls.push_back(u"load"_s);
        loadedBands.push_back(bandsJSON);
    }
    void setEnabled(bool enabled) override
    {
        engineCalls.push_back(enabled ? u"enable"_s : u"disable"_s);
    }

    // Clears the three logs but leaves switches, values and `broadcasting` alone: a test drops the
    // writes of its own preparation and still works on the state they produced.
    void forget()
    {
        writes.clear();
        engineCalls.clear();
        loadedBands.clear();
    }

    std::map<ProcessorSwitch, bool> switches;
    std::map<ProcessorValue, float> values;
    // Returned unchanged by metrics(). A test sets it directly, and the panel notices at its next
    // poll.
    Metrics liveMetrics;
    bool broadcasting = false;
    std::vector<QString> writes;
    std::vector<QString> engineCalls;
    std::vector<QString> loadedBands;
};

class AudioProcessorViewModelTest : public ::testing::Test
{
protected:
    AudioProcessorViewModelTest() : store(dir.filePath(u"settings.ini"_s)) {}

    /// A fresh panel (as when the tab is made anew), appeared.
    std::unique_ptr<AudioProcessorViewModel> openPanel()
    {
        // The panel is returned already appeared: it has read the processor and may have written
        // to it, as when the values match a preset and receive that preset's times. Tests that
        // count writes call forget() after this.
        auto model = std::make_unique<AudioProcessorViewModel>(processor, store, &clock);
        model->appear();
        return model;
    }

    /// Stores `preset` as the only user preset and returns it.
    CustomPreset storeUserPreset(const ProcessingSettings& settings, const QString& name)
    {
        // Replaces the whole list under the key and goes past the panel, so tests call it before
        // opening one. value() throws when encoding failed, which ends the test here rather than
        // at a puzzling later check.
        CustomPreset preset = makeCustomPreset(QUuid::createUuid(), name, settings);
        store.setValue(QString::fromLatin1(kCustomPresetsKey),
                       encodeCustomPresets({preset}).value());
        return preset;
    }

    // Reads the fake, not the panel, and so in the processor's units: a time is in seconds here,
    // where the panel's settings hold milliseconds. Music's attack is 20.0 there and 0.02F here.
    float value(ProcessorValue which) const { return processor.values.at(which); }

    // Must stay above `store`: members are constructed in the order of declaration, and the
    // store's path is taken from this directory. Destruction runs the other way, so the store is
    // gone before the directory is removed.
    QTemporaryDir dir;
    common::SettingsStore store;
    test::ManualClock clock;
    RecordingProcessor processor;
};

// One complete push: four switches and ten values, with a stage's switch ahead of its values.
// Comparing the whole log with this list checks order, completeness and number at once, since a
// second push would give 28 names.
const std::vector<QString> kPushOrder{
    u"gateEnabled"_s,
    u"gateThreshold"_s,
    u"compressorEnabled"_s,
    u"compressorThreshold"_s,
    u"compressorRatio"_s,
    u"compressorAttack"_s,
    u"compressorRelease"_s,
    u"limiterEnabled"_s,
    u"limiterCeiling"_s,
    u"eqEnabled"_s,
    u"eqLowGain"_s,
    u"eqMidGain"_s,
    u"eqMidFreq"_s,
    u"eqHighGain"_s,
};

TEST_F(AudioProcessorViewModelTest, StartUpValuesReadBackWithoutSelectingAPreset)
{
    const auto panel = openPanel();
    const ProcessingSettings& s = panel->settings();
    EXPECT_TRUE(s.gateEnabled && s.compressorEnabled && s.limiterEnabled);
    EXPECT_EQ(s.gateThreshold, -50.0);
    EXPECT_EQ(s.compressorRatio, CompressorRatio::ratio3);
    // The processor keeps times in seconds while the panel shows milliseconds, so "50 ms"
    // corresponds to a stored 0.05.
    const ProcessingPanelPresentation shown = panel->presentation();
    EXPECT_EQ(shown.compressorAttack.value, u"5 ms"_s);
    EXPECT_EQ(shown.compressorRelease.value, u"50 ms"_s);
    EXPECT_EQ(panel->selectedPreset(), std::nullopt) << "no preset matches";
}

TEST_F(AudioProcessorViewModelTest, OpeningShowsSelectedOnlyAPresetTheProcessorsValuesMatch)
{
    const auto stagesOff = [](RecordingProcessor& p) {
        p.switches[ProcessorSwitch::gate] = false;
        p.switches[ProcessorSwitch::compressor] = false;
        p.switches[ProcessorSwitch::limiter] = false;
    };
    // Attack and release keep their start-up 5 ms and 50 ms although Voice has 10 ms and 100 ms.
    // The case is still recognised as Voice, because times take no part in the comparison.
    const auto voice = [](RecordingProcessor& p) {
        p.values[ProcessorValue::gateThreshold] = -40.0F;
        p.values[ProcessorValue::compressorThreshold] = -25.0F;
        p.values[ProcessorValue::compressorRatio] = 4.0F;
        p.switches[ProcessorSwitch::limiter] = false;
    };
    const struct
    {
        const char* what;
        std::function<void(RecordingProcessor&)> set;
        std::optional<ProcessorPreset> selected;
        // The position in the row of presets, with -1 when none is selected; the description is
        // then empty too.
        int shownIndex;
        const char16_t* description;
    } cases[] = {
        {"all stages off",
         stagesOff,
         ProcessorPreset::off,
         0,
         u"All processing disabled. Audio passes through unmodified."},
        {"Voice's stages",
         voice,
         ProcessorPreset::voice,
         1,
         u"Noise gate + gentle compression (4:1, -25 dB). Ideal for spoken word."},
        {"the start-up values (gate, compressor 3:1 at -20 dBFS and limiter on)",
         [](RecordingProcessor&) {},
         std::nullopt,
         -1,
         u""},
    };
    for (const auto& c : cases) {
        // The previous round's panel went out of scope with its loop body, so no panel is looking
        // at the processor while its values and logs are replaced.
        processor = RecordingProcessor();
        c.set(processor);
        const auto panel = openPanel();
        EXPECT_EQ(panel->selectedPreset(), c.selected) << c.what;
        EXPECT_EQ(panel->presentation().selectedPreset, c.shownIndex) << c.what;
        EXPECT_EQ(panel->presentation().presetDescription, QString::fromUtf16(c.description))
            << c.what;
    }
}

TEST_F(AudioProcessorViewModelTest, ReadBackSnapsTheRatioAndShowsSecondsAsMilliseconds)
{
    // A ratio between two choices takes the nearer one, and a tie takes the lower: 2.5 lies midway
    // between 2 and 3 and gives 2, 6 between 4 and 8 gives 4, 14 between 8 and 20 gives 8. A ratio
    // beyond the largest choice, such as 100, ends at 20.
    const struct
    {
        float ratio;
        CompressorRatio shown;
    } ratios[] = {{2.5F, CompressorRatio::ratio2},
                  {6.0F, CompressorRatio::ratio4},
                  {14.0F, CompressorRatio::ratio8},
                  {100.0F, CompressorRatio::ratio20}};
    for (const auto& c : ratios) {
        processor.values[ProcessorValue::compressorRatio] = c.ratio;
        EXPECT_EQ(openPanel()->settings().compressorRatio, c.shown) << c.ratio;
    }

    // The text is rounded to whole milliseconds while the setting keeps the fraction: 0.0001 s is
    // 0.1 ms and reads "0 ms", 0.0999 s is 99.9 ms and reads "100 ms".
    const struct
    {
        float seconds;
        const char16_t* shown;
    } attacks[] = {{0.0001F, u"0 ms"}, {0.0999F, u"100 ms"}, {0.02F, u"20 ms"}};
    for (const auto& c : attacks) {
        processor.values[ProcessorValue::compressorAttack] = c.seconds;
        const auto panel = openPanel();
        // The expected number is computed from the float, because 0.02F is not exactly 0.02 once
        // widened to double; a literal 20.0 would miss by more than this comparison allows.
        EXPECT_DOUBLE_EQ(panel->settings().compressorAttack, double(c.seconds) * 1000.0);
        EXPECT_EQ(panel->presentation().compressorAttack.value, QString::fromUtf16(c.shown));
    }
}

TEST_F(AudioProcessorViewModelTest, OpeningOnAlmostMusicSelectsMusicAndGivesItItsTimes)
{
    // With the gate off and the ratio at 2:1, the other start-up values already match Music; the
    // 35 ms attack does not count. Selecting a preset brings its times along, so merely opening
    // the panel moves the attack from 35 to 20 ms and the release from 50 to 200 ms, and writes
    // both.
    processor.switches[ProcessorSwitch::gate] = false;
    processor.values[ProcessorValue::compressorRatio] = 2.0F;
    processor.values[ProcessorValue::compressorAttack] = 0.035F;
    const auto panel = openPanel();
    EXPECT_EQ(panel->selectedPreset(), ProcessorPreset::music);
    EXPECT_EQ(panel->settings().compressorAttack, 20.0);
    EXPECT_EQ(value(ProcessorValue::compressorAttack), 0.02F) << "Music's attack was written";
    EXPECT_EQ(value(ProcessorValue::compressorRelease), 0.2F);
}

TEST_F(AudioProcessorViewModelTest, OpeningOnValuesThePanelAlreadyShowsWritesNothing)
{
    auto panel = openPanel();
    panel->disappear();
    processor.forget();
    // The second appearance reads back what the panel already holds, so there is no difference to
    // push. Without that comparison, each visit to the tab would rewrite the processor's values.
    panel->appear();
    EXPECT_TRUE(processor.writes.empty());
}

TEST_F(AudioProcessorViewModelTest, APushWritesEveryValueInOrderThenTheEngine)
{
    const auto panel = openPanel();
    processor.broadcasting = true;
    processor.forget();
    // This slider counts in tenths of a millisecond. The float expected below is made by the same
    // division, 12.3F by 1000.0F, because EXPECT_EQ on floats wants the identical value.
    panel->moveSlider(Slider::compressorAttack, 123); // 12.3 ms
    EXPECT_EQ(processor.writes, kPushOrder) << "one push, every value in order";
    EXPECT_EQ(value(ProcessorValue::compressorAttack), 12.3F / 1000.0F);
    // With the equaliser off the engine gets the disable call alone, without a band list.
    EXPECT_EQ(processor.engineCalls, std::vector<QString>{u"disable"_s}) << "equaliser off";
    EXPECT_EQ(panel->selectedPreset(), std::nullopt) << "times never select a preset";
}

TEST_F(AudioProcessorViewModelTest, AStageThatIsOffStillHasItsValuesWritten)
{
    const auto panel = openPanel();
    panel->chooseRatio(CompressorRatio::ratio20);
    panel->setStageEnabled(ProcessorSwitch::compressor, false);
    processor.forget();
    // Another stage's switch triggers the push, so the compressor's ratio is written although
    // neither it nor its own switch has just changed. Switching the compressor back on later
    // therefore finds 20:1 in the processor.
    panel->setStageEnabled(ProcessorSwitch::equaliser, true);
    EXPECT_EQ(processor.writes, kPushOrder);
    EXPECT_FALSE(processor.switches.at(ProcessorSwitch::compressor));
    EXPECT_EQ(value(ProcessorValue::compressorRatio), 20.0F);
    EXPECT_EQ(panel->settings().compressorRatio, CompressorRatio::ratio20) << "kept while hidden";
}

TEST_F(AudioProcessorViewModelTest, PresetsAreAppliedInFullAndRecognisedFromTheControlsThatDecide)
{
    const auto panel = openPanel();
    // Picking a preset sets its levels and stages, not only the ones that differ in kind: the gate
    // threshold, the ratio and the limiter's switch are all in the processor afterwards.
    panel->choosePreset(ProcessorPreset::voice);
    EXPECT_EQ(value(ProcessorValue::gateThreshold), -40.0F);
    EXPECT_EQ(value(ProcessorValue::compressorRatio), 4.0F);
    EXPECT_FALSE(processor.switches.at(ProcessorSwitch::limiter));

    // Settings that match no preset leave none selected, and no preset's sentence.
    panel->moveSlider(Slider::gateThreshold, -41);
    // One step is enough to lose the match: Voice's gate threshold is -40, and the slider has just
    // gone to -41.
    EXPECT_EQ(panel->selectedPreset(), std::nullopt) << "no preset matches";
    EXPECT_EQ(panel->presentation().selectedPreset, -1);
    EXPECT_TRUE(panel->presentation().presetDescription.isEmpty());
    panel->choosePreset(ProcessorPreset::voice);
    EXPECT_EQ(value(ProcessorValue::gateThreshold), -40.0F) << "picked, Voice in full";

    // Times never change the selection; picking the preset that is selected changes nothing:
    // the moved values stay.
    panel->moveSlider(Slider::compressorRelease, 30);
    EXPECT_EQ(panel->selectedPreset(), ProcessorPreset::voice);
    processor.forget();
    panel->choosePreset(ProcessorPreset::voice);
    EXPECT_TRUE(processor.writes.empty());
    EXPECT_EQ(panel->settings().compressorRelease, 300.0);

    panel->choosePreset(ProcessorPreset::off);
    EXPECT_EQ(panel->settings().gateThreshold, -40.0) << "Off keeps the levels";
    EXPECT_EQ(panel->settings().compressorThreshold, -25.0);
    // Coming from Off, this is a change of selection, so Voice is applied whole and the release
    // moved to 300 ms returns to 100. Picking Voice while it was selected had left the 300 alone.
    panel->choosePreset(ProcessorPreset::voice);
    EXPECT_EQ(panel->settings().compressorRelease, 100.0) << "picked again, Voice in full";

    // A stage switched on under Off: Off's sentence would be untrue.
    panel->choosePreset(ProcessorPreset::off);
    panel->setStageEnabled(ProcessorSwitch::limiter, true);
    EXPECT_EQ(panel->selectedPreset(), std::nullopt);
    EXPECT_TRUE(panel->presentation().presetDescription.isEmpty());
}

TEST_F(AudioProcessorViewModelTest, ChangingStagesTowardAnotherPresetSelectsItWithItsTimes)
{
    const auto panel = openPanel();
    panel->choosePreset(ProcessorPreset::music);
    // Music has its gate off, so switching it on leaves no match. The times stay as Music set
    // them, because only a newly matched preset replaces them.
    panel->setStageEnabled(ProcessorSwitch::gate, true);
    EXPECT_EQ(panel->selectedPreset(), std::nullopt) << "nothing matches";
    EXPECT_EQ(panel->settings().compressorAttack, 20.0);

    panel->moveSlider(Slider::gateThreshold, -40);
    panel->moveSlider(Slider::compressorThreshold, -25);
    panel->chooseRatio(CompressorRatio::ratio4);
    EXPECT_EQ(panel->selectedPreset(), std::nullopt);
    // The last difference from Voice: gate, levels and ratio were already right, but the limiter
    // was still on from Music. The match selects Voice at this moment and takes its times, 20 ms
    // becoming 10 for the attack and 200 becoming 100 for the release.
    panel->setStageEnabled(ProcessorSwitch::limiter, false);
    EXPECT_EQ(panel->selectedPreset(), ProcessorPreset::voice);
    EXPECT_EQ(panel->settings().compressorAttack, 10.0);
    EXPECT_EQ(panel->settings().compressorRelease, 100.0);
    EXPECT_EQ(value(ProcessorValue::compressorAttack), 0.01F);
    EXPECT_EQ(value(ProcessorValue::compressorRelease), 0.1F);
}

TEST_F(AudioProcessorViewModelTest, LoadingAUserPresetKeepsItsTimesOnlyWhenItsPresetIsSelected)
{
    ProcessingSettings voiceWithSlowAttack;
    applyPreset(voiceWithSlowAttack, ProcessorPreset::voice);
    voiceWithSlowAttack.compressorAttack = 30.0;

    // The loaded settings match Voice in both rounds. With Voice selected beforehand the selection
    // does not change and the 30 ms attack survives; coming from Loud, Voice becomes newly
    // selected and its own 10 ms overwrites the loaded value.
    for (const ProcessorPreset before : {ProcessorPreset::voice, ProcessorPreset::loud}) {
        // Stored before the panel opens, because the panel takes its list of user presets from the
        // store when it appears.
        const CustomPreset preset = storeUserPreset(voiceWithSlowAttack, u"Slow"_s);
        const auto panel = openPanel();
        panel->choosePreset(before);
        panel->loadCustomPreset(preset.id);
        EXPECT_EQ(panel->selectedPreset(), ProcessorPreset::voice);
        const double expected = before == ProcessorPreset::voice ? 30.0 : 10.0;
        EXPECT_EQ(panel->settings().compressorAttack, expected);
        EXPECT_EQ(value(ProcessorValue::compressorAttack), float(expected) / 1000.0F);
    }
}

TEST_F(AudioProcessorViewModelTest, AUserPresetWithStagesOffSelectsOffAndBringsItsEqualiser)
{
    // A default ProcessingSettings has the gate, compressor and limiter off, unlike the
    // processor's start-up state, so loading it matches Off. The equaliser is no part of that
    // match and may be on.
    ProcessingSettings eqOnly;
    eqOnly.eqEnabled = true;
    eqOnly.eqLowGain = 6.0;
    eqOnly.eqMidFreq = 3000.0;
    eqOnly.compressorRatio = CompressorRatio::ratio8;
    CustomPreset preset = makeCustomPreset(QUuid::createUuid(), u"EQ"_s, eqOnly);
    preset.compressorRatio = 5.0; // between the choices: loads as 4:1
    store.setValue(QString::fromLatin1(kCustomPresetsKey), encodeCustomPresets({preset}).value());

    const auto panel = openPanel();
    panel->choosePreset(ProcessorPreset::loud);
    processor.broadcasting = true;
    panel->loadCustomPreset(preset.id);
    EXPECT_EQ(panel->selectedPreset(), ProcessorPreset::off);
    EXPECT_EQ(panel->settings().compressorRatio, CompressorRatio::ratio4);
    EXPECT_EQ(value(ProcessorValue::eqLowGain), 6.0F);
    EXPECT_TRUE(processor.switches.at(ProcessorSwitch::equaliser));
    EXPECT_EQ(processor.engineCalls.back(), u"enable"_s);
    // The list is built by the function the panel's output must agree with, low gain first and
    // then the mid frequency, so the comparison covers the exact text.
    EXPECT_EQ(processor.loadedBands.back(), equaliserBandList(6.0, 3000.0, 0.0, 0.0));
}

TEST_F(AudioProcessorViewModelTest, TheEqualiserGoesToTheEngineOnlyWhileABroadcastRuns)
{
    const auto panel = openPanel();
    processor.forget();
    panel->setStageEnabled(ProcessorSwitch::equaliser, true);
    EXPECT_TRUE(processor.engineCalls.empty()) << "no broadcast, only the processor";
    EXPECT_TRUE(processor.switches.at(ProcessorSwitch::equaliser));

    // A broadcast that starts meanwhile gets nothing until a control changes.
    processor.broadcasting = true;
    EXPECT_TRUE(processor.engineCalls.empty());

    // The slider counts in tens of hertz, so 101 means 1010 Hz. The push loads the bands before
    // enabling, so the engine already has this list when the equaliser comes on.
    panel->moveSlider(Slider::eqMidFreq, 101);
    EXPECT_EQ(panel->presentation().eqMidGain.label, u"Mid (1010 Hz)"_s);
    EXPECT_EQ(processor.engineCalls, (std::vector<QString>{u"load"_s, u"enable"_s}));
    EXPECT_TRUE(processor.loadedBands.back().contains(u"\"freq\":1010.0,"_s));

    // A dynamics change sends the same list again.
    const QString sent = processor.loadedBands.back();
    processor.forget();
    panel->moveSlider(Slider::gateThreshold, -45);
    EXPECT_EQ(processor.engineCalls, (std::vector<QString>{u"load"_s, u"enable"_s}));
    EXPECT_EQ(processor.loadedBands.back(), sent);

    processor.forget();
    panel->setStageEnabled(ProcessorSwitch::equaliser, false);
    EXPECT_EQ(processor.engineCalls, std::vector<QString>{u"disable"_s}) << "no list when off";
    processor.forget();
    // Switching back on sends the list again before the enable call, so the panel does not rely on
    // the engine having kept the earlier one.
    panel->setStageEnabled(ProcessorSwitch::equaliser, true);
    EXPECT_EQ(processor.engineCalls, (std::vector<QString>{u"load"_s, u"enable"_s}));
    EXPECT_EQ(processor.loadedBands.back(), sent);
}

TEST_F(AudioProcessorViewModelTest, UserPresetsAreSavedTrimmedAndDeletedById)
{
    const auto panel = openPanel();
    panel->beginSaving();
    EXPECT_FALSE(panel->canSavePreset());
    panel->setNewPresetName(u" \t "_s);
    EXPECT_FALSE(panel->canSavePreset()) << "spaces and tabs only";
    // Called although canSavePreset() is false: the refusal is in the save itself and does not
    // depend on a disabled button.
    panel->saveCurrentAsPreset();
    EXPECT_TRUE(panel->customPresets().isEmpty());

    panel->setNewPresetName(u"  Night\t"_s);
    EXPECT_TRUE(panel->canSavePreset());
    panel->saveCurrentAsPreset();
    EXPECT_TRUE(panel->newPresetName().isEmpty());
    panel->choosePreset(ProcessorPreset::loud);
    // The same name as the first preset once that one is trimmed. Both are kept, in the order of
    // saving, and their ids tell them apart; this one was made under Loud and so holds 8:1.
    panel->setNewPresetName(u"Night"_s);
    panel->saveCurrentAsPreset();
    ASSERT_EQ(panel->customPresets().size(), 2);
    EXPECT_EQ(panel->customPresets()[0].name, u"Night"_s);
    EXPECT_EQ(panel->customPresets()[1].compressorRatio, 8.0);

    // A new panel reads the same list back.
    const auto reopened = openPanel();
    EXPECT_EQ(reopened->customPresets(), panel->customPresets());

    const QUuid first = panel->customPresets()[0].id;
    // The id was read from one panel and is used in another, so it must survive the trip through
    // the store. Deleting also stores the shorter list at once, which the next fresh panel
    // confirms.
    reopened->deleteCustomPreset(first);
    ASSERT_EQ(reopened->customPresets().size(), 1);
    EXPECT_EQ(reopened->customPresets()[0].compressorRatio, 8.0) << "the other of that name";
    EXPECT_EQ(openPanel()->customPresets(), reopened->customPresets());

    panel->cancelSaving();
    EXPECT_TRUE(panel->newPresetName().isEmpty());
}

TEST_F(AudioProcessorViewModelTest, DamagedStoredPresetsEmptyTheListUntilTheNextSave)
{
    const QString key = QString::fromLatin1(kCustomPresetsKey);
    const auto panel = openPanel();
    panel->setNewPresetName(u"Kept"_s);
    panel->saveCurrentAsPreset();

    // Something other than bytes under the key: the list stays as it was.
    store.setValue(key, u"not a list"_s);
    // The same model is closed and opened again, because its list in memory is what is being
    // watched; a newly made panel would have no earlier list to keep.
    panel->disappear();
    panel->appear();
    EXPECT_EQ(panel->customPresets().size(), 1);

    // Bytes that are not a list of presets: no user presets, and the stored value stays.
    const QByteArray damaged = R"([{"id":"5B0E6C1A-3F0B-4C5E-9F39-2C1D8E7A6B50","name":"Half"}])";
    store.setValue(key, damaged);
    panel->disappear();
    panel->appear();
    EXPECT_TRUE(panel->customPresets().isEmpty());
    // A failed decode is not written back: the stored bytes stay as they were until a save
    // replaces them.
    EXPECT_EQ(store.data(key), damaged);

    panel->setNewPresetName(u"New"_s);
    panel->saveCurrentAsPreset();
    // The save encoded the list in memory, which the damaged value had emptied, so "New" stands
    // alone and "Kept" is gone.
    const auto stored = decodeCustomPresets(store.data(key).value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1);

    // Nothing stored at all leaves the list too.
    store.remove(key);
    panel->disappear();
    panel->appear();
    EXPECT_EQ(panel->customPresets().size(), 1);
}

TEST_F(AudioProcessorViewModelTest, ActivityIsReadFifteenTimesASecondWhileShown)
{
    const auto panel = openPanel();
    QSignalSpy activity(panel.get(), &AudioProcessorViewModel::activityChanged);
    EXPECT_TRUE(panel->isPolling());
    // The values follow the order of the fields in Metrics: the gate flag comes first, then the
    // compressor's gain reduction.
    processor.liveMetrics = {true, -15.0F, -4.0F, 0.9F, 0.5F};

    // One millisecond short of the interval, so a reading taken at once on opening would be caught
    // here. Events are run after each advance so that work the clock made due is done before the
    // check.
    clock.advance(AudioProcessorViewModel::kPollInterval - std::chrono::milliseconds(1));
    test::processPendingEvents();
    EXPECT_FALSE(panel->activity().gateIsOpen) << "the first look comes one interval later";

    clock.advance(std::chrono::milliseconds(1));
    test::processPendingEvents();
    EXPECT_TRUE(panel->activity().gateIsOpen);
    EXPECT_TRUE(panel->activity().truePeakExceeded);
    EXPECT_EQ(panel->activity().compressorGainReduction, -15.0);
    // Several fields changed in this reading, yet it is announced once.
    EXPECT_EQ(activity.count(), 1);

    processor.liveMetrics.gateIsOpen = false;
    clock.advance(AudioProcessorViewModel::kPollInterval);
    test::processPendingEvents();
    EXPECT_FALSE(panel->activity().gateIsOpen) << "and again each interval";

    panel->disappear();
    EXPECT_FALSE(panel->isPolling());
    processor.liveMetrics = {};
    // A second covers about fifteen intervals. Had one more reading taken place, the emptied
    // metrics would have replaced -15.
    clock.advance(std::chrono::seconds(1));
    test::processPendingEvents();
    EXPECT_EQ(panel->activity().compressorGainReduction, -15.0) << "the last values stay";
}

// The panel over the real controller: the processor's own values and the broadcast's engine.
TEST(AudioProcessorViewModelControllerTest, DrivesTheControllersProcessorAndEngine)
{
    // The order of these locals matters: they are destroyed in reverse, so the panel goes before
    // the access object it works through, and that goes before the controller it refers to.
    broadcast::testing::Rig rig;
    auto state = rig.make(true);
    BroadcasterProcessorAccess access(*state);
    AudioProcessorViewModel panel(access, rig.settings, &rig.clock);
    panel.appear();
    EXPECT_EQ(panel.selectedPreset(), std::nullopt) << "the start-up stages are no preset's";
    EXPECT_EQ(panel.settings().gateThreshold, -50.0);

    panel.choosePreset(ProcessorPreset::loud);
    // A copy taken after the preset was applied; later changes on the panel do not show in it.
    const audio::AudioProcessor::Parameters p = state->audioProcessor().parameters();
    EXPECT_EQ(p.compressorRatio, 8.0F);
    EXPECT_EQ(p.compressorAttack, 0.005F);
    EXPECT_EQ(p.limiterCeiling, -0.5F);
    EXPECT_FALSE(p.gateEnabled);

    state->setDestinations({broadcast::testing::Rig::localDestination(1)});
    state->startBroadcasting();
    // The engine exists as soon as starting returns. ASSERT ends the test on null, since the lines
    // below dereference it.
    ASSERT_NE(state->dspEngine(), nullptr);
    EXPECT_FALSE(state->dspEngine()->carriesEqualiser());
    panel.setStageEnabled(ProcessorSwitch::equaliser, true);
    EXPECT_TRUE(state->dspEngine()->carriesEqualiser());
    // With the gains at zero the list would alter nothing audible, yet it is loaded and counts as
    // carried: the switch decides, not the gains.
    EXPECT_EQ(state->dspEngine()->currentPEQJSON(), equaliserBandList(0.0, 1000.0, 0.0, 0.0));
    panel.setStageEnabled(ProcessorSwitch::equaliser, false);
    EXPECT_FALSE(state->dspEngine()->carriesEqualiser());
    state->stopBroadcasting();
    panel.disappear();
}

} // namespace
} // namespace zelvor::ui
