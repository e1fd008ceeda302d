// The controller's small values: the connection status texts, the Icecast title line, the
// summary's figures and the severity texts.

#include "broadcast/broadcaster_event.h"
#include "broadcast/stream_metadata.h"
#include "broadcast/stream_summary.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelvor::broadcast {
namespace {

using namespace Qt::StringLiterals;

// One title and artist pair with the line they must produce; name labels the failure message.
struct TitleCase
{
    const char* name;
    QString title;
    QString artist;
    QString expected; // between the quotation marks
};

TEST(StreamMetadata, TitleLineJoinsTitleAndArtistAndCutsOnlyBetweenCharacters)
{
    // All ASCII, so 5000 letters are 5000 bytes and the cut falls at exactly 4050.
    const QString letters(5000, u'a');
    // A three-byte character (€) straddling the 4050-byte limit, and a family emoji (one
    // user-perceived character of 25 bytes) that would not fit whole.
    const QString euroAtLimit = QString(4049, u'a') + u"€€"_s;
    // Four emoji of 4 bytes and three joiners of 3 bytes make the 25. After 4040 letters 10 bytes
    // remain, room for the first emoji and its joiner, so a cut that only respected code points
    // would leave a fragment of the family.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s;
    const QString emojiAtLimit = QString(4040, u'a') + family;
    // The " - " separator appears only when both parts are present. The euro case has 4049 bytes
    // plus 3 for the first sign, 4052 in all, so that sign goes entirely.
    const TitleCase cases[] = {
        {"both", u"Song"_s, u"Band"_s, u"Song - Band"_s},
        {"title only", u"Song"_s, {}, u"Song"_s},
        {"artist only", {}, u"Band"_s, u"Band"_s},
        {"neither", {}, {}, {}},
        {"apostrophe kept", u"It's"_s, {}, u"It's"_s},
        {"5000 letters", letters, {}, QString(4050, u'a')},
        {"three-byte character at the limit", euroAtLimit, {}, QString(4049, u'a')},
        {"emoji sequence dropped whole", emojiAtLimit, {}, QString(4040, u'a')},
    };
    for (const TitleCase& c : cases) {
        // The last two values are set so that the checks would notice if they leaked into the
        // title line.
        const StreamMetadata metadata{c.title, c.artist, u"Genre"_s, u"https://art"_s};
        EXPECT_EQ(metadata.icyTitle(), c.expected) << c.name;
        // The text goes between the quotation marks unescaped, so an apostrophe inside it stays as
        // it is.
        EXPECT_EQ(metadata.icyMetadata(), u"StreamTitle='"_s + c.expected + u"';"_s) << c.name;
        // Measured in UTF-8 bytes, because QString::size() counts UTF-16 units and would miss the
        // extra bytes of "€".
        EXPECT_LE(metadata.icyTitle().toUtf8().size(), 4050) << c.name;
    }
}

TEST(StreamSummary, FormatsDurationBitrateAndUptime)
{
    // Fractions are cut off, not rounded: 59.9 stays 0:59. The hours field appears from 3600
    // seconds on; 45296 is 12 * 3600 + 34 * 60 + 56.
    const struct
    {
        double seconds;
        const char* text;
    } durations[] = {{59.9, "0:59"}, {3599, "59:59"}, {3600, "1:00:00"}, {45296, "12:34:56"}};
    for (const auto& d : durations) {
        StreamSummary summary;
        summary.totalDuration = d.seconds;
        EXPECT_EQ(summary.formattedDuration(), QString::fromLatin1(d.text)) << d.seconds;
    }

    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in bps and then rounds
    // to 1000.
    const struct
    {
        double bitrate;
        const char* text;
    } bitrates[] = {{128000, "128 kbps"}, {1000, "1 kbps"}, {999, "999 bps"}, {999.6, "1000 bps"}};
    for (const auto& b : bitrates) {
        StreamSummary summary;
        summary.averageBitrate = b.bitrate;
        EXPECT_EQ(summary.formattedBitrate(), QString::fromLatin1(b.text)) << b.bitrate;
    }

    StreamSummary summary;
    // With no duration yet the result is 0, not the NaN of 0 / 0.
    EXPECT_EQ(summary.uptimePercent(), 0.0);
    summary.totalDuration = 100;
    summary.connectedDuration = 50;
    EXPECT_DOUBLE_EQ(summary.uptimePercent(), 50.0);
}

TEST(BroadcasterEvent, SeverityTextsAndFreshIds)
{
    EXPECT_EQ(description(BroadcasterErrorSeverity::warning), u"warning"_s);
    EXPECT_EQ(description(BroadcasterErrorSeverity::error), u"error"_s);
    EXPECT_EQ(description(BroadcasterErrorSeverity::critical), u"CRITICAL"_s);

    // Both events share the same time and texts, so differing ids can only come from a fresh id
    // per event.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const BroadcasterEvent a(BroadcasterErrorSeverity::error, u"m"_s, u"System"_s, now);
    const BroadcasterEvent b(BroadcasterErrorSeverity::error, u"m"_s, u"System"_s, now);
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
}

} // namespace
} // namespace zelvor::broadcast
