/*
 * Runs MicrophoneManager against a fake audio server to check which sources it offers, which one
 * it records and how failures are reported. The backend gets a source list and, where wanted, a
 * prepared error; the manager is then started, and the streams open on the backend show what it
 * did. Test and manager share the backend, so the test can change its behaviour or push samples in
 * while the manager is in use.
 */
#include "audio/microphone_manager.h"
#include "audio/testing/fake_audio_backend.h"

#include <QSet>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace zelvor::audio {
namespace {

using testing::FakeAudioBackend;

std::shared_ptr<FakeAudioBackend> serverWithDevices()
{
    auto backend = std::make_shared<FakeAudioBackend>();
    // Only entries 1 and 2 are expected in the device list; entry 0 is a monitor of an output and
    // entry 3 has no channels.
    backend->sourceList = {
        SourceInfo{0, u"speakers.monitor"_s, u"Monitor of Speakers"_s, 2, true},
        SourceInfo{1, u"microphone"_s, u"Built-in Microphone"_s, 1, false},
        SourceInfo{2, u"usb-interface"_s, u"USB Interface"_s, 4, false},
        SourceInfo{3, u"dead"_s, u"No Channels"_s, 0, false},
        SourceInfo{4, u""_s, u"No Name"_s, 2, false},
    };
    return backend;
}

TEST(MicrophoneManagerTest, ListsInputDevicesButNeverMonitorsOfOutputs)
{
    auto backend = serverWithDevices();
    const QList<InputDevice> devices = MicrophoneManager::listInputDevices(*backend);
    const QList<InputDevice> expected = {
        InputDevice{1, u"Built-in Microphone"_s, u"microphone"_s},
        InputDevice{2, u"USB Interface"_s, u"usb-interface"_s},
    };
    EXPECT_EQ(devices, expected);
    // Equal devices hash equally; different ones are told apart.
    const QSet<InputDevice> set(devices.begin(), devices.end());
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(InputDevice{1, u"Built-in Microphone"_s, u"microphone"_s}));

    // A failed query gives an empty list, so the caller cannot tell it from a server without
    // microphones.
    backend->failQueries = BackendError{6, u"Connection terminated"_s};
    EXPECT_TRUE(MicrophoneManager::listInputDevices(*backend).isEmpty());
}

TEST(MicrophoneManagerTest, RecordsTheChosenDeviceOrFallsBackToTheDefaultInput)
{
    struct Row
    {
        const char* name;
        std::optional<QString> chosen;
        QString recorded;
    };
    // The choice is matched against the source name, not the description. One that cannot be used
    // is not an error: recording goes to the microphone source instead.
    const Row rows[] = {
        {"no choice", std::nullopt, u"microphone"_s},
        {"chosen device", u"usb-interface"_s, u"usb-interface"_s},
        {"unknown device", u"unplugged"_s, u"microphone"_s},
        {"a monitor is not a microphone", u"speakers.monitor"_s, u"microphone"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto backend = serverWithDevices();
        MicrophoneManager microphone(backend);
        std::size_t frames = 0;
        microphone.setOnAudioBuffer([&frames](const float*, std::size_t n) { frames += n; });
        microphone.setSelectedDeviceUID(row.chosen);
        ASSERT_TRUE(microphone.start());
        EXPECT_TRUE(microphone.isRunning());
        // A second start changes nothing.
        ASSERT_TRUE(microphone.start());
        ASSERT_EQ(backend->openStreams().size(), 1u);
        const auto stream = backend->openStreams().front();
        EXPECT_EQ(stream.record.sourceName, row.recorded);
        EXPECT_FALSE(stream.record.sinkInput);

        // Eight floats are enough for four frames of two channels; the callback is expected to
        // report 4, which is frames and not samples.
        const float samples[8] = {};
        backend->deliver(stream.id, samples, 4);
        EXPECT_EQ(frames, 4u);
        microphone.stop();
        EXPECT_FALSE(microphone.isRunning());
        EXPECT_TRUE(backend->openStreams().empty());
    }
}

TEST(MicrophoneManagerTest, FailuresReadAsTheirTextsAndAllowAnotherStart)
{
    struct Row
    {
        const char* name;
        BackendError error;
        MicrophoneError::Kind kind;
        QString text;
    };
    // The backend's error code goes with the kind: 1, 5 and 6 lead to three different ones. Only
    // the last text repeats the backend's message; the other two are fixed.
    const Row rows[] = {
        {"refused",
         {1, u"Access denied"_s},
         MicrophoneError::Kind::permissionDenied,
         u"Microphone access was denied. Please open system settings > Privacy > Microphone "
         u"and enable access for Zelvor Broadcaster."_s},
        {"device vanished",
         {5, u"No such entity"_s},
         MicrophoneError::Kind::noInputDevice,
         u"No microphone found. Connect an input device and try again."_s},
        {"anything else",
         {6, u"Connection terminated"_s},
         MicrophoneError::Kind::streamFailed,
         u"Could not start the microphone: Connection terminated"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto backend = serverWithDevices();
        MicrophoneManager microphone(backend);
        // The hook keeps a reference to row, which lives in the table for the whole loop.
        backend->failRecordOpen = [&row](const RecordStreamRequest&) {
            return std::optional(row.error);
        };
        const auto failed = microphone.start();
        // Ends the test if the start succeeded, because error() has a meaning only after a
        // failure.
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), row.kind);
        EXPECT_EQ(failed.error().description(), row.text);
        EXPECT_FALSE(microphone.isRunning());

        // Clearing the hook lets the same manager try again; one open stream afterwards shows that
        // the failed attempt left none behind.
        backend->failRecordOpen = nullptr;
        EXPECT_TRUE(microphone.start());
        EXPECT_EQ(backend->openStreams().size(), 1u);
    }

    // No input device at all (only the monitor of the output): not a microphone.
    auto backend = std::make_shared<FakeAudioBackend>();
    backend->sourceList = {SourceInfo{0, u"speakers.monitor"_s, u"Monitor"_s, 2, true}};
    MicrophoneManager microphone(backend);
    const auto none = microphone.start();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), MicrophoneError::Kind::noInputDevice);
    // The fallback does not settle for a monitor, and no stream is left open.
    EXPECT_TRUE(backend->openStreams().empty());

    // These two errors are built directly; the starts above expect neither kind, so just the texts
    // are checked.
    EXPECT_EQ(MicrophoneError::permissionRestricted().description(),
              u"Microphone access is restricted on this device. A system policy or parental "
              u"control is preventing microphone use."_s);
    EXPECT_EQ(MicrophoneError::permissionNotGranted().description(),
              u"Microphone permission was not granted. Zelvor Broadcaster needs microphone "
              u"access to include your voice in the broadcast."_s);
}

} // namespace
} // namespace zelvor::audio
