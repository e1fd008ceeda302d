/*
 * Checks the summary shown after a broadcast. A StreamSummary is filled in, passed to
 * presentStreamSummary, and compared with a duration, six figures in a fixed order, and two
 * optional parts: the servers line and the recording path. oneHourBroadcast supplies the ordinary
 * case, which one test changes to reach the optional parts, while the edge cases start from a
 * default summary.
 */
#include "broadcast/stream_summary.h"
#include "ui/view_models/stream_summary_presentation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// The values are chosen to need rounding: 3600.4 seconds show as 1:00:00, 127'999.6 as 128 kbps,
// -16.04 as -16.0, and 3582 / 3600.4, about 99.49 percent, as 99.5%.
broadcast::StreamSummary oneHourBroadcast()
{
    broadcast::StreamSummary summary;
    summary.totalDuration = 3600.4;
    summary.connectedDuration = 3582.0;
    summary.peakListeners = 42;
    summary.averageBitrate = 127'999.6;
    summary.droppedFrames = 3;
    summary.integratedLoudness = -16.04F;
    summary.codec = u"Opus (Ogg)"_s;
    summary.destinationCount = 1;
    return summary;
}

TEST(StreamSummaryPresentationTest, AnHourOnAirInSixFigures)
{
    const StreamSummaryPresentation shown = presentStreamSummary(oneHourBroadcast());
    EXPECT_EQ(shown.duration, u"1:00:00"_s);
    // The edge cases read the bitrate, uptime and loudness at indices 1, 2 and 3, so a new order
    // here affects them too.
    const std::array<SummaryFigure, 6> expected{{
        {u"person.2"_s, u"42"_s, u"Peak Listeners"_s},
        {u"antenna.radiowaves.left.and.right"_s, u"128 kbps"_s, u"Avg Bitrate"_s},
        {u"clock"_s, u"99.5%"_s, u"Uptime"_s},
        {u"waveform.path"_s, u"-16.0"_s, u"Integrated LUFS"_s},
        {u"xmark.octagon"_s, u"3"_s, u"Dropped Frames"_s},
        {u"doc.badge.gearshape"_s, u"Opus (Ogg)"_s, u"Codec"_s},
    }};
    EXPECT_EQ(shown.figures, expected);
    EXPECT_FALSE(shown.serversText) << "one destination has no servers line";
    EXPECT_FALSE(shown.recordingPath) << "no recording, no button";
}

// Below 1000 the bitrate is given in bps, and from 1000 in kbps. A total of zero or less gives an
// uptime of 0.0%, even with 5 connected seconds, so there is no division by it. Infinite and NaN
// loudness read N/A, but 0.0 is a real measurement and is shown without a plus sign.
TEST(StreamSummaryPresentationTest, EdgeFigures)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        double total;
        double connected;
        double bitrate;
        float loudness;
        const char16_t* duration;
        const char16_t* bitrateText;
        const char16_t* uptime;
        const char16_t* loudnessText;
    } cases[] = {
        {"nothing measured", 3599.0, 3599.0, 999.0, -kInf, u"59:59", u"999 bps", u"100.0%", u"N/A"},
        {"no running time", 0.0, 0.0, 0.0, std::nanf(""), u"0:00", u"0 bps", u"0.0%", u"N/A"},
        {"a negative total", -1.0, 5.0, 1000.0, 0.0F, u"0:00", u"1 kbps", u"0.0%", u"0.0"},
        {"100 seconds, 99.5 connected",
         100.0,
         99.5,
         64'000.0,
         -23.0F,
         u"1:40",
         u"64 kbps",
         u"99.5%",
         u"-23.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broadcast::StreamSummary summary;
        summary.totalDuration = c.total;
        summary.connectedDuration = c.connected;
        summary.averageBitrate = c.bitrate;
        summary.integratedLoudness = c.loudness;
        const StreamSummaryPresentation shown = presentStreamSummary(summary);
        EXPECT_EQ(shown.duration, QString::fromUtf16(c.duration));
        EXPECT_EQ(shown.figures[1].value, QString::fromUtf16(c.bitrateText));
        EXPECT_EQ(shown.figures[2].value, QString::fromUtf16(c.uptime));
        EXPECT_EQ(shown.figures[3].value, QString::fromUtf16(c.loudnessText));
    }
}

TEST(StreamSummaryPresentationTest, ServersLineAndRecording)
{
    broadcast::StreamSummary summary = oneHourBroadcast();
    summary.destinationCount = 2;
    // The space and the # must survive. fromLocalFile treats # as part of the name, not as the
    // start of a fragment, and the shown path has to be the plain local one.
    summary.recordingURL = QUrl::fromLocalFile(u"/music/Recording_1 #2.caf"_s);
    StreamSummaryPresentation shown = presentStreamSummary(summary);
    EXPECT_EQ(shown.serversText, u"Broadcast to 2 servers"_s);
    EXPECT_EQ(shown.recordingPath, u"/music/Recording_1 #2.caf"_s);

    // Zero destinations, like one, give no servers line; the line appears for two.
    summary.destinationCount = 0;
    // This URL has a path too, so testing for a non-empty path would not be enough to tell it from
    // a local recording.
    summary.recordingURL = QUrl(u"https://example.com/a.caf"_s);
    shown = presentStreamSummary(summary);
    EXPECT_FALSE(shown.serversText);
    EXPECT_FALSE(shown.recordingPath) << "only a local file can be revealed";
}

} // namespace
} // namespace zelvor::ui
