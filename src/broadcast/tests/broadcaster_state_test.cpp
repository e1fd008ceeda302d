// The controller without a broadcast: its start values and start-up from stored settings, the
// observers of its settings, the destination list and the reports it makes by itself. The sound
// server, the keyring, the network and time are doubles.

#include "audio/now_playing_monitor.h"
#include "audio/now_playing_source.h"
#include "audio/testing/fake_audio_backend.h"
#include "broadcast/broadcaster_state.h"
#include "broadcast/destination_storage.h"
#include "broadcast/internal/source_selection.h"
#include "broadcast/testing/controller_rig.h"
#include "common/app_identity.h"
#include "common/settings_store.h"
#include "common/testing/flaky_secret_store.h"
#include "streaming/testing/fake_network_path_source.h"
#include "support/event_loop.h"
#include "support/manual_clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zelvor::broadcast {
namespace {

using testing::kKeysAccount;
using testing::kService;
using testing::Rig;

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using model::AudioSource;
using model::ServerDestination;

// Drives a controller that is not broadcasting and checks what it holds, signals and stores. A
// test first puts settings, keys, applications or failures into the doubles of a Rig and then
// makes the controller, because start-up reads the stored values and the keyring. With make(true)
// the controller is in a test run: it starts no control API and finds no applications or
// microphones, so tests of start-up and of scanned lists use make(). What is stored is read back
// from the rig or through a controller or storage of its own, and work that finishes later is
// awaited by running the event loop or advancing the rig's clock.
const QString kSourceKey = QString::fromLatin1(internal::kSelectedSourceKey);
const QString kMicKey = QString::fromLatin1(BroadcasterState::kSelectedMicDeviceUIDKey);

// Each call makes a new id, so a test that later looks up a key or removes the destination has to
// keep the pointer or take the id from the controller's list. The server address follows from the
// name: "Main" gives main.example.org, which StoredChoicesComeBack relies on.
std::shared_ptr<ServerDestination>
destination(const QString& name, const QString& key, bool enabled = true)
{
    model::StreamConfig config;
    config.serverURL = name.toLower() + u".example.org"_s;
    config.streamKey = key;
    return std::make_shared<ServerDestination>(QUuid::createUuid(), config, name, enabled);
}

// Keeps the order of the list, so comparing the result checks the order of the destinations as
// well as which ones there are.
QStringList namesOf(const model::ServerDestinationList& list)
{
    QStringList names;
    for (const auto& d : list) {
        names.append(d->name());
    }
    return names;
}

QStringList sourceNames(const QList<AudioSource>& sources)
{
    QStringList names;
    for (const AudioSource& s : sources) {
        names.append(s.name);
    }
    return names;
}

// ---- Start-up ----------------------------------------------------------------------------------

TEST(BroadcasterStateStartUp, FirstLaunchStartsAtRestWithTheWorldScanned)
{
    // Nothing is stored beforehand, so the values checked are start values or come from the
    // doubles. The sources are expected in an order that ignores case: "audio editor" stands
    // before "Browser", although a lower-case "a" sorts after an upper-case "B" by character code.
    Rig rig;
    const auto state = rig.make();

    // The start values that are not absent, false, zero or empty.
    EXPECT_EQ(state->connectionStatus(), model::ConnectionStatus::disconnected());
    for (const float level :
         {state->leftLevel(), state->rightLevel(), state->peakLeft(), state->peakRight()}) {
        EXPECT_EQ(level, -160.0F);
    }
    EXPECT_EQ(state->currentMetadata(), StreamMetadata{});
    EXPECT_EQ(state->selectedSource(), AudioSource::systemWide());
    EXPECT_EQ(state->micGain(), 1.0F);
    EXPECT_EQ(state->systemGain(), 1.0F);
    EXPECT_EQ(state->duckAmount(), 0.3F);
    for (const float loudness :
         {state->momentaryLUFS(), state->shortTermLUFS(), state->integratedLUFS()}) {
        // Infinity of either sign passes isinf, so the sign is checked too: before anything is
        // measured the loudness is minus infinity.
        EXPECT_TRUE(std::isinf(loudness) && loudness < 0);
    }
    // The parentheses matter: they make a list of 64 bands at -80 each, while braces would make a
    // list of the two values 64 and -80.
    EXPECT_EQ(state->spectrumBands(), QList<float>(64, -80.0F));
    EXPECT_EQ(state->nowPlayingInfo(), audio::NowPlayingInfo{});
    EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::error);
    EXPECT_EQ(state->previousQualityTier(), streaming::QualityTier::unknown);

    // Absent, false, zero and empty.
    EXPECT_FALSE(state->isStreaming() || state->micEnabled() || state->micMuted() ||
                 state->duckingEnabled() || state->isPreviewing() || state->normalizeLoudness() ||
                 state->isSilenceDetected() || state->isRecording() || state->showStreamSummary());
    // Added up to keep the check short. The sum proves each count to be zero as long as none can
    // be negative, and a failure does not tell which one differed; the same holds for the times
    // below.
    EXPECT_EQ(state->listenerCount() + state->reconnectCountdown() + state->peakListenerCount(), 0);
    EXPECT_EQ(state->streamDuration() + state->connectedDuration() +
                  state->silenceDurationSeconds() + double(state->loudnessRange()),
              0.0);
    EXPECT_FALSE(state->selectedMicDeviceUID() || state->scheduledBroadcast() ||
                 state->authToken() || state->lastError() || state->healthWarningMessage() ||
                 state->lastStreamSummary() || state->streamStartTime());
    EXPECT_TRUE(state->errorEvents().isEmpty());

    // The world as it was found.
    EXPECT_EQ(sourceNames(state->availableSources()),
              (QStringList{u"All System Audio"_s, u"audio editor"_s, u"Browser"_s, u"Radio"_s}));
    QStringList devices;
    for (const audio::InputDevice& device : state->availableMicDevices()) {
        devices.append(device.uid);
    }
    EXPECT_EQ(devices, (QStringList{u"mic.usb"_s, u"mic.builtin"_s}));
    EXPECT_EQ(namesOf(state->destinations()), QStringList{u"Default Server"_s});
    // Start-up stores the source it ends up with, so the key exists after a first launch although
    // the user chose nothing.
    EXPECT_EQ(rig.settings.value(kSourceKey).toString(), u"system-wide"_s);
    EXPECT_TRUE(state->hasControlServer());
    EXPECT_EQ(rig.controlLog, std::vector<QString>{u"start"_s});
}

TEST(BroadcasterStateStartUp, StoredChoicesComeBack)
{
    // The stored source is a bundle identifier, which start-up looks up among the applications it
    // finds. The name and the process id 1003 checked below therefore come from the scan and not
    // from the settings.
    Rig rig;
    rig.settings.setValue(kSourceKey, u"org.browser"_s);
    rig.settings.setValue(kMicKey, u"mic.builtin"_s);
    rig.storeDestinations(
        {destination(u"Main"_s, u"key-1"_s), destination(u"Backup"_s, {}, false)});

    const auto state = rig.make();
    ASSERT_TRUE(state->selectedSource());
    EXPECT_EQ(state->selectedSource()->name, u"Browser"_s);
    EXPECT_EQ(state->selectedSource()->pid, 1003);
    EXPECT_EQ(state->selectedMicDeviceUID(), u"mic.builtin"_s);
    EXPECT_EQ(namesOf(state->destinations()), (QStringList{u"Main"_s, u"Backup"_s}));
    EXPECT_EQ(state->destinations().first()->config().streamKey, u"key-1"_s);
    // "Backup" was stored as disabled: it comes back in the list, but it is not among the active
    // destinations.
    EXPECT_EQ(namesOf(state->activeDestinations()), QStringList{u"Main"_s});
    EXPECT_EQ(state->streamConfig().serverURL, u"main.example.org"_s);
    EXPECT_TRUE(state->errorEvents().isEmpty());
}

TEST(BroadcasterStateStartUp, ATestRunLeavesTheWorldAlone)
{
    Rig rig;
    rig.settings.setValue(kSourceKey, u"org.browser"_s);
    // A test run finds no applications, so "org.browser" matches nothing here, though the same
    // stored value selects "Browser" in StoredChoicesComeBack. The selection falls back to the
    // system-wide source, and that replaces the stored value.
    const auto state = rig.make(true);
    EXPECT_FALSE(state->hasControlServer());
    EXPECT_TRUE(rig.controlLog.empty());
    EXPECT_EQ(state->availableSources().size(), 1);
    EXPECT_TRUE(state->availableMicDevices().isEmpty());
    EXPECT_EQ(state->selectedSource(), AudioSource::systemWide());
    EXPECT_EQ(rig.settings.value(kSourceKey).toString(), u"system-wide"_s)
        << "a choice that was not restored is stored as the system-wide source";
}

// Covers the risk that a list loaded without its keys is saved over them: "Main" has an empty key
// in memory while the keyring still holds "key-1". Adding a destination without a key must store
// the list and leave the keyring's entry as it is.
TEST(BroadcasterStateStartUp, AKeyringThatDoesNotAnswerCostsNoKey)
{
    Rig rig;
    const auto main = destination(u"Main"_s, u"key-1"_s);
    rig.storeDestinations({main});
    // Set after the destinations are stored, so that the key is in the keyring and only reading it
    // fails.
    rig.secrets.failGet = true;

    auto state = rig.make();
    ASSERT_EQ(namesOf(state->destinations()), QStringList{u"Main"_s});
    EXPECT_TRUE(state->destinations().first()->config().streamKey.isEmpty());
    ASSERT_EQ(state->errorEvents().size(), 1);
    EXPECT_EQ(state->errorEvents().first().severity, BroadcasterErrorSeverity::warning);
    EXPECT_EQ(state->errorEvents().first().source, u"System"_s);

    // A change that needs no new key is stored, without a warning; the key the keyring holds
    // stays.
    EXPECT_FALSE(state->addDestination(destination(u"Second"_s, {})));
    EXPECT_EQ(state->errorEvents().size(), 1) << "no key had to be written";
    rig.secrets.failGet = false;
    // Keys are filed under the destination's id without braces and in upper case. QUuid writes
    // lower case, so a lookup without toUpper() would find nothing.
    EXPECT_EQ(rig.storedKeys().value(main->id().toString(QUuid::WithoutBraces).toUpper()),
              u"key-1"_s);
    // The first controller goes before the next one is made, as at a restart, so the second can
    // know only what was stored.
    state.reset();
    const auto reloaded = rig.make();
    EXPECT_EQ(namesOf(reloaded->destinations()), (QStringList{u"Main"_s, u"Second"_s}));
    EXPECT_EQ(reloaded->destinations().first()->config().streamKey, u"key-1"_s);
}

TEST(BroadcasterStateStartUp, ADamagedKeyringEntryIsReportedAndTheListStillLoads)
{
    // The bad text replaces the whole entry under the account and service the keys are kept in.
    // The names are in the settings and not in that entry, which is why the list still loads, with
    // one warning.
    Rig rig;
    rig.storeDestinations({destination(u"Main"_s, u"key-1"_s)});
    ASSERT_TRUE(rig.secrets.set(u"not json"_s, kKeysAccount, kService));

    const auto state = rig.make();
    EXPECT_EQ(namesOf(state->destinations()), QStringList{u"Main"_s});
    ASSERT_EQ(state->errorEvents().size(), 1);
    EXPECT_EQ(state->errorEvents().first().severity, BroadcasterErrorSeverity::warning);
}

TEST(BroadcasterStateStartUp, TheTeardownStopsTheControlApiFirst)
{
    Rig rig;
    // Calling reset() on the returned pointer destroys the controller at once, so the log covers
    // one whole life: one start, then one stop.
    rig.make().reset();
    EXPECT_EQ(rig.controlLog, (std::vector<QString>{u"start"_s, u"stop"_s}));
}

// ---- Observers ---------------------------------------------------------------------------------

struct ObserverCase
{
    const char* name;
    std::function<void(BroadcasterState&)> assign; // done twice: the second time changes nothing
    // All the signals in the table take no arguments, so one pointer type and one counting slot
    // serve every row.
    void (BroadcasterState::*signal)();
    // An empty key means that the row checks notifications only and skips both looks at the
    // settings.
    QString settingsKey; // what the assignment stores, if anything
    // With a settings key given, no value means that the key must be absent after the assignment,
    // which is not the same as an empty text.
    std::optional<QString> stored;
    // Runs before the counter is connected, so its own change is not counted. A row needs it when
    // the value it assigns is already the start value: no microphone is selected at first, and
    // clearing that would notify nobody.
    std::function<void(BroadcasterState&)> prepare = {};
};

TEST(BroadcasterStateObservers, EveryAssignmentRunsItsObserverButOnlyAChangeNotifies)
{
    AudioSource radio;
    radio.id = 2;
    radio.name = u"Radio"_s;
    radio.bundleIdentifier = u"org.radio"_s;
    using S = BroadcasterState;
    // Clearing the two selections is stored differently: no source is written as "system-wide",
    // while no microphone device removes its key. The "no source" row still counts as a change,
    // because the controller starts with the system-wide source and not with none.
    const ObserverCase cases[] = {
        {"source",
         [&](S& s) { s.setSelectedSource(radio); },
         &S::selectedSourceChanged,
         kSourceKey,
         u"org.radio"_s},
        {"no source",
         [](S& s) { s.setSelectedSource(std::nullopt); },
         &S::selectedSourceChanged,
         kSourceKey,
         u"system-wide"_s},
        {"microphone device",
         [](S& s) { s.setSelectedMicDeviceUID(u"mic.usb"_s); },
         &S::selectedMicDeviceUIDChanged,
         kMicKey,
         u"mic.usb"_s},
        {"no microphone device",
         [](S& s) { s.setSelectedMicDeviceUID(std::nullopt); },
         &S::selectedMicDeviceUIDChanged,
         kMicKey,
         std::nullopt,
         [](S& s) {
             s.setSelectedMicDeviceUID(u"mic.usb"_s);
         }},
        {"microphone on", [](S& s) { s.setMicEnabled(true); }, &S::micEnabledChanged, {}, {}},
        {"microphone muted", [](S& s) { s.setMicMuted(true); }, &S::micMutedChanged, {}, {}},
        {"microphone gain above 1 kept",
         [](S& s) { s.setMicGain(1.5F); },
         &S::micGainChanged,
         {},
         {}},
        {"system gain", [](S& s) { s.setSystemGain(0.5F); }, &S::systemGainChanged, {}, {}},
        {"ducking", [](S& s) { s.setDuckingEnabled(true); }, &S::duckingEnabledChanged, {}, {}},
        {"duck amount", [](S& s) { s.setDuckAmount(0.5F); }, &S::duckAmountChanged, {}, {}},
        {"normalisation",
         [](S& s) { s.setNormalizeLoudness(true); },
         &S::normalizeLoudnessChanged,
         {},
         {}},
    };
    for (const ObserverCase& c : cases) {
        // A rig for each row, so that no setting or selection of one row can turn the next row's
        // assignment into a repeat.
        Rig rig;
        const auto state = rig.make(true);
        if (c.prepare) {
            c.prepare(*state);
        }
        int notified = 0;
        QObject::connect(state.get(), c.signal, state.get(), [&notified] { ++notified; });
        // Reads the settings anew at each call. An invalid QVariant is an absent key and becomes
        // nullopt, so it can be compared with the row's expected value directly.
        const auto storedValue = [&] {
            const QVariant stored = rig.settings.value(c.settingsKey);
            return stored.isValid() ? std::optional(stored.toString()) : std::nullopt;
        };

        c.assign(*state);
        EXPECT_EQ(notified, 1) << c.name;
        if (!c.settingsKey.isEmpty()) {
            EXPECT_EQ(storedValue(), c.stored) << c.name;
            // Puts a foreign value in place, so the check after the second assignment passes only
            // if the observer has stored again. Without this line the value from the first
            // assignment would satisfy it.
            rig.settings.setValue(c.settingsKey, u"edited elsewhere"_s);
        }
        // The same value again: nobody is told, but the observer runs (and stores again).
        c.assign(*state);
        EXPECT_EQ(notified, 1) << c.name;
        if (!c.settingsKey.isEmpty()) {
            EXPECT_EQ(storedValue(), c.stored) << c.name;
        }
    }
}

TEST(BroadcasterStateObservers, ListsNotifyOnlyWhenTheyDiffer)
{
    // Start-up with make() has already scanned, so the first refresh finds the same devices and
    // applications and must stay silent. The spies are connected after start-up and count only
    // what the refreshes cause.
    Rig rig;
    const auto state = rig.make();
    QSignalSpy devices(state.get(), &BroadcasterState::availableMicDevicesChanged);
    QSignalSpy sources(state.get(), &BroadcasterState::availableSourcesChanged);
    state->refreshMicDevices();
    state->refreshAudioSources();
    EXPECT_EQ(devices.count(), 0);
    EXPECT_EQ(sources.count(), 0);

    // By name "Zzz" would come last. Finding it at index 1 shows that its bundle identifier, which
    // begins with com.zelvor, puts it ahead of the other applications.
    rig.addApplication(4, u"Zzz"_s, u"com.zelvor.other"_s);
    state->refreshAudioSources();
    EXPECT_EQ(sources.count(), 1);
    EXPECT_EQ(state->availableSources().at(1).name, u"Zzz"_s) << "our family comes first";
}

// Opening the microphone picker or refreshing the sources must not freeze the window when the
// sound server has stopped answering: the lists stay as they are until its answer comes.
TEST(BroadcasterStateObservers, AStalledSoundServerLeavesTheListsUntilItAnswers)
{
    Rig rig;
    BroadcasterDependencies dependencies = rig.dependencies(true);
    // With no time allowed for waiting, a refresh returns without the sound server's answer. The
    // controller is built directly because this dependency has to be changed first; the rig is
    // declared before it and so outlives it.
    dependencies.soundServerWait = 0ms;
    BroadcasterState state(dependencies);
    const QList<AudioSource> sourcesBefore = state.availableSources();
    // Makes sure that the wait for four sources below cannot be met by the list from before the
    // answer.
    ASSERT_LT(sourcesBefore.size(), 4);
    rig.backend->holdQueries();

    state.refreshMicDevices();
    state.refreshAudioSources();
    EXPECT_TRUE(state.availableMicDevices().isEmpty());
    EXPECT_EQ(state.availableSources(), sourcesBefore);
    // A local API request decides with the list there is.
    EXPECT_EQ(state.listCapturableSources(), sourcesBefore);

    rig.backend->releaseQueries();
    // The answers reach the lists through the event loop, so it has to run. Both lists are awaited
    // together, since each refresh has an answer of its own.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return state.availableMicDevices().size() == 2 && state.availableSources().size() == 4;
    }));
    EXPECT_EQ(state.availableMicDevices().at(0).uid, u"mic.usb"_s);
    EXPECT_EQ(state.availableSources().at(0), AudioSource::systemWide());
}

// ---- Destinations ------------------------------------------------------------------------------

TEST(BroadcasterStateDestinations, AddAndRemoveStoreTheListAndTheKeysAtOnce)
{
    Rig rig;
    rig.storeDestinations({destination(u"Main"_s, u"key-1"_s)});
    const auto state = rig.make(true);
    QSignalSpy changed(state.get(), &BroadcasterState::destinationsChanged);
    const auto idText = [](const std::shared_ptr<ServerDestination>& d) {
        return d->id().toString(QUuid::WithoutBraces).toUpper();
    };
    // Loads through a separate storage over the same settings and keyring, so it shows what was
    // really stored and not what the controller has in memory.
    const auto storedNames = [&rig] {
        return namesOf(DestinationStorage(rig.settings, rig.secrets).load().destinations);
    };

    const auto backup = destination(u"Backup"_s, u"key-2"_s);
    state->addDestination(backup);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedNames(), (QStringList{u"Main"_s, u"Backup"_s}));
    EXPECT_EQ(rig.storedKeys().value(idText(backup)), u"key-2"_s);

    // The shared pointer keeps the destination alive after its removal, so its id can still be
    // used to look for the key.
    const auto main = state->destinations().first();
    state->removeDestination(main->id());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(storedNames(), QStringList{u"Backup"_s});
    EXPECT_FALSE(rig.storedKeys().contains(idText(main))) << "a removed destination's key goes";

    state->removeDestination(QUuid::createUuid()); // unknown: stored again, nothing changes
    EXPECT_EQ(changed.count(), 2);
    state->removeDestination(backup->id());
    EXPECT_TRUE(state->destinations().isEmpty());
    EXPECT_TRUE(rig.storedKeys().isEmpty());
    // With the last destination gone there is no configuration to show, and streamConfig() falls
    // back to the default one. Setting one in that state must cause no error report.
    EXPECT_EQ(state->streamConfig().port, model::StreamConfig{}.port);
    state->setStreamConfig(model::StreamConfig{}); // nothing to store it in
    EXPECT_TRUE(state->errorEvents().isEmpty());
}

// Follows one failure at two moments. The first add returns before the write is decided, so the
// warning appears among the error events only after the keyring has settled; the second add comes
// when the failure is known and returns the warning itself.
TEST(BroadcasterStateDestinations, AKeyTheKeyringCannotTakeStaysForTheSessionWithAWarning)
{
    Rig rig;
    const auto state = rig.make(true);
    rig.secrets.failWrite = true;
    EXPECT_FALSE(state->addDestination(destination(u"Backup"_s, u"key-2"_s)))
        << "the keyring's answer is still to come";
    rig.settleKeyring();
    EXPECT_EQ(state->destinations().last()->config().streamKey, u"key-2"_s);
    ASSERT_EQ(state->errorEvents().size(), 1);
    EXPECT_EQ(state->errorEvents().first().severity, BroadcasterErrorSeverity::warning);
    EXPECT_TRUE(
        state->errorEvents().first().message.contains(u"kept until the application quits"_s));
    EXPECT_EQ(namesOf(DestinationStorage(rig.settings, rig.secrets).load().destinations),
              (QStringList{u"Default Server"_s, u"Backup"_s}))
        << "the list itself is stored, without the key";

    // The keyring is given up for the session: a later key is known at once to last until quit.
    const auto later = state->addDestination(destination(u"Third"_s, u"key-3"_s));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->kind, ServerDestinationStoreWarning::Kind::keyringWriteFailed);
}

TEST(BroadcasterStateDestinations, DurationTexts)
{
    // Fractions are cut off, so 59.9 gives 00:59. The hours appear from 3600 seconds on, without a
    // leading zero, and do not turn into days: 90061 is 25 * 3600 + 60 + 1 and gives 25:01:01.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        {59.9, "00:59"}, {61, "01:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"}};
    for (const auto& c : cases) {
        EXPECT_EQ(BroadcasterState::durationText(c.seconds), QString::fromLatin1(c.text))
            << c.seconds;
    }
}

// ---- Reports of its own ------------------------------------------------------------------------

TEST(BroadcasterStateReports, LowDiskStopsTheRecordingWithAMessageThatStays)
{
    Rig rig;
    const auto state = rig.make();
    // Takes the callback the controller gave its recorder and calls it directly, so no disk has to
    // be full. The error is awaited because the callback passes its report on through the event
    // loop.
    const auto lowDisk = state->streamRecorder().onLowDiskSpace();
    ASSERT_TRUE(lowDisk);
    lowDisk(); // as the recorder's writer thread would
    ASSERT_TRUE(test::processEventsUntil([&] { return state->lastError().has_value(); }));
    EXPECT_FALSE(state->isRecording());
    EXPECT_EQ(state->lastError(), u"Recording stopped — disk space critically low"_s);
    EXPECT_EQ(state->lastErrorSeverity(), BroadcasterErrorSeverity::critical);
    EXPECT_EQ(state->errorEvents().back().source, u"Recording"_s);
    // An hour is far beyond the five seconds after which the session warning in the next test goes
    // away, so a message still there has no such time limit.
    rig.clock.advance(1h);
    test::processPendingEvents();
    EXPECT_TRUE(state->lastError().has_value());
}

TEST(BroadcasterStateReports, ASessionSwitchWarnsForFiveSeconds)
{
    Rig rig;
    const auto state = rig.make(true);
    state->notifyUserSessionSwitched();
    EXPECT_EQ(state->lastError(), u"User session switched — audio capture may be interrupted"_s);
    EXPECT_EQ(state->errorEvents().back().source, u"System"_s);
    // The clock is a double: advancing it makes the time limit due, and processing events lets the
    // message be cleared.
    rig.clock.advance(5s);
    test::processPendingEvents();
    EXPECT_FALSE(state->lastError().has_value());
}

TEST(BroadcasterStateReports, WhatPlaysIsFollowedWhileIdleWithoutTouchingTheMetadata)
{
    Rig rig;
    const auto state = rig.make();
    *rig.playing = QVariantMap{{u"title"_s, u"Song"_s}, {u"artist"_s, u"Band"_s}};
    state->nowPlayingMonitor().start();
    // Each pass moves the clock on by one poll interval before it looks, so the monitor keeps
    // polling until the title has arrived, however many polls that takes.
    ASSERT_TRUE(test::processEventsUntil([&] {
        rig.clock.advance(audio::NowPlayingMonitor::kPollInterval);
        return state->nowPlayingInfo().title == u"Song"_s;
    }));
    EXPECT_EQ(state->nowPlayingInfo().artist, u"Band"_s);
    // What plays is shown on its own; while nothing is streamed, the metadata keeps its start
    // value.
    EXPECT_EQ(state->currentMetadata(), StreamMetadata{});
    state->nowPlayingMonitor().stop();
}

} // namespace
} // namespace zelvor::broadcast
