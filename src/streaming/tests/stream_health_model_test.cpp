// The stream-health model: its display texts, the sample histories, the grading of the quality
// tier, reset, and that observers hear of a figure only when it really changes. The uptime runs
// on a manual clock.

#include "streaming/stream_health_model.h"
#include "support/manual_clock.h"

#include <QMetaObject>
#include <QMetaProperty>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Tier = QualityTier;
using Status = model::ConnectionStatus::Kind;

// Counts the change notifications of every observable figure.
struct Notifications
{
    // A figure that was never notified has no entry here, so comparing the map with an expected
    // one also proves that the figures left out stayed silent.
    std::map<std::string, int> counts;

    // The connections capture this object's address, so it must stay where it is for as long as
    // the model can signal. Counting starts at construction; what the model announced earlier is
    // not seen.
    explicit Notifications(StreamHealthModel& model)
    {
        watch(model, &StreamHealthModel::currentBitrateChanged, "currentBitrate");
        watch(model, &StreamHealthModel::uploadBytesPerSecondChanged, "uploadBytesPerSecond");
        watch(model, &StreamHealthModel::bufferFillPercentChanged, "bufferFillPercent");
        watch(model, &StreamHealthModel::droppedFramesChanged, "droppedFrames");
        watch(model, &StreamHealthModel::networkTypeChanged, "networkType");
        watch(model, &StreamHealthModel::qualityTierChanged, "qualityTier");
        watch(model, &StreamHealthModel::bitrateHistoryChanged, "bitrateHistory");
        watch(model, &StreamHealthModel::uploadHistoryChanged, "uploadHistory");
        watch(model, &StreamHealthModel::targetBitrateChanged, "targetBitrate");
        watch(model, &StreamHealthModel::streamStartTimeChanged, "streamStartTime");
    }

    // A template, so that signals of differing signatures can be passed; the slot takes no
    // arguments, which Qt allows for any signal.
    template <typename Signal>
    void watch(StreamHealthModel& model, Signal signal, const std::string& name)
    {
        // The model is also the context object, so the connection ends with it. Sender and context
        // share a thread, so the slot runs inside the emitting call and take() can be read
        // straight after it.
        QObject::connect(&model, signal, &model, [this, name] { ++counts[name]; });
    }

    // The figures notified since the last call.
    std::map<std::string, int> take() { return std::exchange(counts, {}); }
};

TEST(StreamHealthModel, ANewModelShowsNothingYet)
{
    // The clock is declared before the model that uses it, so it is destroyed after it.
    test::ManualClock clock;
    StreamHealthModel model(clock);
    EXPECT_EQ(model.formattedUptime(), u"00:00"_s);
    EXPECT_EQ(model.qualityTier(), Tier::unknown);
    // The raw value is a display text of its own, distinct from the enumerator's key name, which
    // the meta-object test further down reads in lower case.
    EXPECT_EQ(rawValue(model.qualityTier()), u"Unknown"_s);
    EXPECT_EQ(model.networkType(), u"Unknown"_s);
    EXPECT_EQ(model.formattedBitrate(), u"0 kbps"_s);
    EXPECT_EQ(model.formattedUploadSpeed(), u"0 B/s"_s);
    EXPECT_EQ(model.formattedBufferFill(), u"0%"_s);
    // The target is a setting rather than a measurement: it has a value before the first sample,
    // and reset() leaves it alone.
    EXPECT_EQ(model.targetBitrate(), 128'000);
    EXPECT_EQ(model.droppedFrames(), 0);
    EXPECT_TRUE(model.bitrateHistory().isEmpty());
    EXPECT_TRUE(model.uploadHistory().isEmpty());
    EXPECT_FALSE(model.streamStartTime());
}

TEST(StreamHealthModel, OneSampleFillsTheFiguresAndStartsTheUptime)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    // Taken before the sample. The manual clock stands still until it is advanced, so the start
    // time can be compared exactly.
    const QDateTime sampledAt = clock.wallNow();
    // The inputs have to be in place before recordSample(), because that is where the tier is
    // graded.
    model.setGradingInputs({{Status::connected}, 0.0});
    model.recordSample(128'000, 0, 0.0, u"Wi-Fi"_s);

    EXPECT_EQ(model.formattedBitrate(), u"128 kbps"_s);
    EXPECT_EQ(model.currentBitrate(), 128'000);
    EXPECT_EQ(model.networkType(), u"Wi-Fi"_s);
    EXPECT_EQ(model.qualityTier(), Tier::excellent);
    EXPECT_EQ(model.bitrateHistory(), QList<int>{128'000});
    // An upload of zero is a sample like any other and takes its place in the history, which keeps
    // both histories the same length.
    EXPECT_EQ(model.uploadHistory(), QList<qint64>{0});
    EXPECT_EQ(model.streamStartTime(), sampledAt);
    // The total rises by one with each recorded sample; it has nothing to do with the dropped
    // frames.
    EXPECT_EQ(model.totalFrames(), 1);

    // Later samples leave the start where it is.
    clock.advance(5s);
    model.recordSample(96'000, 1'000, 0.5, u"Ethernet"_s);
    EXPECT_EQ(model.streamStartTime(), sampledAt);
    EXPECT_EQ(model.formattedUptime(), u"00:05"_s);
    EXPECT_EQ(model.bitrateHistory(), (QList<int>{128'000, 96'000}));
    EXPECT_EQ(model.uploadHistory(), (QList<qint64>{0, 1'000}));
}

TEST(StreamHealthModel, HistoriesKeepTheNewestSixtySamples)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    // One sample more than the histories hold: the 61st pushes out the first, 1000 with upload 1,
    // so the entries from 2 to 61 remain, oldest first.
    for (int i = 1; i <= 61; ++i) {
        model.recordSample(i * 1000, i, 0.0, u"Ethernet"_s);
    }
    QList<int> bitrates;
    QList<qint64> uploads;
    for (int i = 2; i <= 61; ++i) {
        bitrates.append(i * 1000);
        uploads.append(i);
    }
    EXPECT_EQ(model.bitrateHistory(), bitrates);
    EXPECT_EQ(model.uploadHistory(), uploads);
    // Trimming the histories does not lower the total, which still counts the sample that fell
    // out.
    EXPECT_EQ(model.totalFrames(), 61);
}

TEST(StreamHealthModel, DisplayTexts)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);

    // Units are decimal, with one decimal place from 1,000 bytes up. The unit is chosen before
    // rounding: 999,999 is still below a million, so it stays in KB and its 999.999 rounds up to
    // 1000.0.
    const std::vector<std::pair<qint64, QString>> uploads{
        {0, u"0 B/s"_s},
        {999, u"999 B/s"_s},
        {1'000, u"1.0 KB/s"_s},
        {1'050, u"1.1 KB/s"_s},
        {999'999, u"1000.0 KB/s"_s},
        {1'000'000, u"1.0 MB/s"_s},
        {1'500'000, u"1.5 MB/s"_s},
    };
    for (const auto& [bytes, text] : uploads) {
        model.recordSample(0, bytes, 0.0, u"Unknown"_s);
        EXPECT_EQ(model.formattedUploadSpeed(), text) << bytes;
    }

    // Bitrates are cut to whole kbps, not rounded: 64,500 shows 64, and 999 shows 0.
    const std::vector<std::pair<int, QString>> bitrates{
        {0, u"0 kbps"_s},
        {999, u"0 kbps"_s},
        {64'500, u"64 kbps"_s},
        {320'000, u"320 kbps"_s},
    };
    for (const auto& [bitrate, text] : bitrates) {
        model.recordSample(bitrate, 0, 0.0, u"Unknown"_s);
        EXPECT_EQ(model.formattedBitrate(), text) << bitrate;
    }

    // The fill is cut to a whole percentage too, so 0.999 must not read as full. The 0.29 row
    // fails if the product is simply truncated, as that gives 28. Negative and NaN fills read as
    // 0%.
    const std::vector<std::pair<double, QString>> fills{
        {0.0, u"0%"_s},
        {0.256, u"25%"_s},
        {0.29, u"29%"_s}, // 0.29 * 100 is a hair below 29 in binary
        {0.999, u"99%"_s},
        {1.0, u"100%"_s},
        {-0.1, u"0%"_s},
        {std::numeric_limits<double>::quiet_NaN(), u"0%"_s},
    };
    for (const auto& [fill, text] : fills) {
        model.recordSample(0, 0, fill, u"Unknown"_s);
        EXPECT_EQ(model.formattedBufferFill(), text) << fill;
    }
}

TEST(StreamHealthModel, UptimeCountsFromTheFirstSampleOnTheSteadyClock)
{
    // Hours appear from 3,600 seconds on and have no leading zero, while minutes and seconds keep
    // two digits: 3,725 s is 1 h, 2 min and 5 s, shown as 1:02:05.
    const std::vector<std::pair<std::chrono::seconds, QString>> rows{
        {0s, u"00:00"_s},
        {59s, u"00:59"_s},
        {60s, u"01:00"_s},
        {3599s, u"59:59"_s},
        {3600s, u"1:00:00"_s},
        {3725s, u"1:02:05"_s},
        {36'000s + 59s, u"10:00:59"_s},
    };
    for (const auto& [elapsed, text] : rows) {
        // A new clock and model for each row, since the uptime counts from a model's first sample
        // and would otherwise add up over the rows.
        test::ManualClock clock;
        StreamHealthModel model(clock);
        model.recordSample(128'000, 0, 0.0, u"Unknown"_s);
        clock.advance(elapsed);
        // With 59 s this makes 59.999 s, which must still read 00:59; rounding would give 01:00.
        clock.advance(999ms); // whole seconds, truncated
        // Setting the wall clock (by the user or NTP) does not move the uptime.
        clock.setWallTime(test::ManualClock::initialWallTime().addDays(-3));
        EXPECT_EQ(model.formattedUptime(), text) << elapsed.count();
    }
}

// The rule the rows spell out: with every destination connected the backlog decides between
// excellent and good; otherwise one that is connected, connecting or reconnecting is enough for
// fair; with none of these, or no destinations, the tier is poor.
TEST(StreamHealthModel, GradingFollowsTheDestinationsAndTheBacklog)
{
    struct Row
    {
        QList<Status> statuses;
        double backlogSeconds;
        Tier tier;
    };
    // The backlog limit is inclusive: 2.0 s is still excellent and 2.01 s is good. Beyond it the
    // tier sinks no further, as 30 s shows, and the backlog plays no part once a destination is
    // not connected.
    const std::vector<Row> rows{
        {{}, 0.0, Tier::poor},
        {{Status::connected}, 0.0, Tier::excellent},
        {{Status::connected}, 2.0, Tier::excellent},
        {{Status::connected}, 2.01, Tier::good},
        {{Status::connected, Status::connected}, 30.0, Tier::good},
        {{Status::connected, Status::connecting}, 0.0, Tier::fair},
        {{Status::reconnecting}, 0.0, Tier::fair},
        {{Status::connected, Status::error}, 5.0, Tier::fair},
        {{Status::error, Status::disconnected}, 0.0, Tier::poor},
        {{Status::error, Status::reconnecting}, 0.0, Tier::fair},
        {{Status::error}, 0.0, Tier::poor},
        {{Status::error, Status::error}, 9.0, Tier::poor},
        {{Status::disconnected}, 0.0, Tier::poor},
        {{Status::disconnected, Status::connecting}, 0.0, Tier::fair},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.statuses.size() << " destinations, backlog "
                                        << row.backlogSeconds << " s");
        // grade() is static and depends on its argument alone, so the table needs neither a model
        // nor a clock.
        EXPECT_EQ(StreamHealthModel::grade({row.statuses, row.backlogSeconds}), row.tier);
    }
}

// setGradingInputs() only stores the inputs; recordSample() turns them into a tier. A caller that
// changes the inputs therefore sees the old tier until the next sample.
TEST(StreamHealthModel, TheTierIsGradedAtEachSampleFromTheLatestInputs)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    model.setGradingInputs({{Status::error}, 0.0});
    EXPECT_EQ(model.qualityTier(), Tier::unknown) << "no sample yet";

    model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    EXPECT_EQ(model.qualityTier(), Tier::poor);

    model.setGradingInputs({{Status::connected}, 3.0});
    EXPECT_EQ(model.qualityTier(), Tier::poor) << "the tier moves with the next sample";
    model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    EXPECT_EQ(model.qualityTier(), Tier::good);

    model.reset();
    EXPECT_EQ(model.qualityTier(), Tier::unknown);
}

TEST(StreamHealthModel, TheTierReadsAsAnEnumerationThroughTheMetaObject)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    model.setGradingInputs({{Status::error}, 0.0});
    model.recordSample(128'000, 0, 0.0, u"Ethernet"_s);

    const QMetaObject& meta = *model.metaObject();
    // An unknown name gives index -1 and with it an invalid property, which the assertion below
    // catches before the property is read.
    const QMetaProperty property = meta.property(meta.indexOfProperty("qualityTier"));
    ASSERT_TRUE(property.isValid());
    EXPECT_TRUE(property.isEnumType());
    const QVariant value = property.read(&model);
    EXPECT_EQ(value.value<Tier>(), Tier::poor);
    EXPECT_EQ(value.toString(), u"poor"_s) << "the key name, as Qt shows an enumeration";
}

TEST(StreamHealthModel, ResetReturnsEverythingButTheTargetBitrate)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    model.setTargetBitrate(96'000);
    model.setDroppedFrames(4'800);
    model.setGradingInputs({{Status::reconnecting}, 0.0});
    // Samples fall at 0, 1 and 2 s, and the clock stands at 3 s after the loop.
    for (int i = 0; i < 3; ++i) {
        model.recordSample(96'000, 12'000, 0.5, u"Wi-Fi"_s);
        clock.advance(1s);
    }
    const QDateTime firstStart = *model.streamStartTime();

    model.reset();
    EXPECT_EQ(model.targetBitrate(), 96'000);
    EXPECT_EQ(model.currentBitrate(), 0);
    EXPECT_EQ(model.uploadBytesPerSecond(), 0);
    EXPECT_EQ(model.bufferFillPercent(), 0.0);
    EXPECT_EQ(model.droppedFrames(), 0);
    EXPECT_EQ(model.networkType(), u"Unknown"_s);
    EXPECT_EQ(model.qualityTier(), Tier::unknown);
    EXPECT_TRUE(model.bitrateHistory().isEmpty());
    EXPECT_TRUE(model.uploadHistory().isEmpty());
    EXPECT_EQ(model.totalFrames(), 0);
    EXPECT_FALSE(model.streamStartTime());
    EXPECT_EQ(model.formattedUptime(), u"00:00"_s);

    clock.advance(10s);
    model.recordSample(96'000, 0, 0.0, u"Wi-Fi"_s);
    ASSERT_TRUE(model.streamStartTime());
    // The 3 s passed in the loop and the 10 s after the reset make 13 s from the first start.
    EXPECT_EQ(*model.streamStartTime(), firstStart.addSecs(13)) << "a fresh start";
    clock.advance(2s);
    // Counted from the new start; from the old one it would be 15 s.
    EXPECT_EQ(model.formattedUptime(), u"00:02"_s);
}

TEST(StreamHealthModel, ObserversHearOnlyOfRealChanges)
{
    test::ManualClock clock;
    StreamHealthModel model(clock);
    Notifications notified(model);

    using Counts = std::map<std::string, int>;
    // The buffer fill and the dropped frames already are zero, so they are missing from the
    // expected counts. The tier is there because the first sample takes it out of unknown.
    model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    EXPECT_EQ(notified.take(),
              (Counts{{"currentBitrate", 1},
                      {"uploadBytesPerSecond", 1},
                      {"networkType", 1},
                      {"qualityTier", 1},
                      {"bitrateHistory", 1},
                      {"uploadHistory", 1},
                      {"streamStartTime", 1}}));

    // The same figures again: only the histories grow.
    model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    EXPECT_EQ(notified.take(), (Counts{{"bitrateHistory", 1}, {"uploadHistory", 1}}));

    // Once full of equal entries, an equal sample changes nothing at all.
    for (int i = 2; i < StreamHealthModel::kMaxHistorySamples; ++i) {
        model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    }
    notified.take();
    // The oldest entry leaves and an equal one joins, so the lists compare equal to what they were
    // and no signal is due.
    model.recordSample(128'000, 16'000, 0.0, u"Ethernet"_s);
    EXPECT_EQ(notified.take(), Counts{});

    // Both values are the ones the model already holds, the target by default, so neither setter
    // may signal.
    model.setTargetBitrate(128'000);
    model.setDroppedFrames(0);
    EXPECT_EQ(notified.take(), Counts{});
    model.setTargetBitrate(64'000);
    model.setDroppedFrames(960);
    model.setDroppedFrames(960);
    EXPECT_EQ(notified.take(), (Counts{{"targetBitrate", 1}, {"droppedFrames", 1}}));

    // The target bitrate is kept and the buffer fill never left zero, so neither appears among the
    // reset's notifications.
    model.reset();
    EXPECT_EQ(notified.take(),
              (Counts{{"currentBitrate", 1},
                      {"uploadBytesPerSecond", 1},
                      {"droppedFrames", 1},
                      {"networkType", 1},
                      {"qualityTier", 1},
                      {"bitrateHistory", 1},
                      {"uploadHistory", 1},
                      {"streamStartTime", 1}}));
    model.reset();
    EXPECT_EQ(notified.take(), Counts{}) << "a second reset changes nothing";
}

} // namespace
} // namespace zelvor::streaming
