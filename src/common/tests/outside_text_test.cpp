/*
 * Checks that cleanOutsideText removes control characters and line separators, replaces unpaired
 * surrogates with U+FFFD and cuts the result to a cap without splitting a pair. A table of cases
 * runs through a single loop, and a second test feeds in a text far longer than its cap.
 */
#include "common/outside_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace zelvor::common {
namespace {

TEST(OutsideTextTest, RemovesControlsAndSeparatorsAndCapsWholeCharacters)
{
    struct Case
    {
        const char* name;
        QString text;
        // Counted in UTF-16 code units of the output: "ab" plus the face needs 4, so a cap of 3
        // leaves just "ab".
        qsizetype maxLength;
        QString expected;
    };
    const QString face = u"\U0001F600"_s; // one character, two UTF-16 code units
    const QString high(QChar(0xD83D));    // halves of a pair, alone
    const QString low(QChar(0xDE00));
    // The literals carry their length, so the \0 inside one does not end the text. A hex escape
    // swallows every hex digit after it, hence the literal split between \x7f and b. Controls go
    // before pairs are judged: high, newline, low comes out as one whole character.
    const Case cases[] = {
        {"plain text stays",
         u"Ünïcödé ♫ 日本 – \"quoted\" & <more> \u200B\u00A0"_s + face,
         100,
         u"Ünïcödé ♫ 日本 – \"quoted\" & <more> \u200B\u00A0"_s + face},
        {"C0 controls and an escape sequence's introducer",
         u"a\r\nb\tc\0d\x1b[31me\x01"_s,
         100,
         u"abcd[31me"_s},
        {"DEL and C1 controls",
         u"a\x7f"
         "b\u0085c\u009bd\u0080e"_s,
         100,
         u"abcde"_s},
        {"the edges of the control ranges", u"\x1f \x7e\x7f\u009f\u00a0"_s, 100, u" \x7e\u00a0"_s},
        {"line and paragraph separators", u"one\u2028two\u2029three"_s, 100, u"onetwothree"_s},
        {"the cap", u"abcdef"_s, 3, u"abc"_s},
        {"the cap counts what stays", u"a\nb\nc\nd"_s, 3, u"abc"_s},
        {"a text that fits exactly", u"abc\n"_s, 3, u"abc"_s},
        {"a cut inside a pair drops its first half", u"ab"_s + face, 3, u"ab"_s},
        {"a pair that fits", u"ab"_s + face + u"c"_s, 4, u"ab"_s + face},
        {"a pair after the cut", u"abc"_s + face, 3, u"abc"_s},
        {"lone halves of pairs",
         u"a"_s + high + u"b"_s + low + u"c"_s + face + QChar(0xDBFF),
         10,
         u"a\uFFFDb\uFFFDc"_s + face + u"\uFFFD"_s},
        {"halves in the wrong order", low + high, 10, u"\uFFFD\uFFFD"_s},
        {"a control between two halves", high + u"\n"_s + low, 10, high + low},
        {"only controls", u"\r\n\t"_s, 10, QString()},
        {"empty", QString(), 10, QString()},
        {"no room", u"abc"_s, 0, QString()},
        {"a negative cap", u"abc"_s, -1, QString()},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all of them share the one EXPECT below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanOutsideText(c.text, c.maxLength), c.expected);
    }
}

TEST(OutsideTextTest, AnEnormousTextIsCutToTheCap)
{
    // 2,000,000 code units, half of them newlines; the 256 x's kept come from the first 511.
    const QString huge = QString(u"x\n"_s).repeated(1'000'000);
    const QString clean = cleanOutsideText(huge, 256);
    EXPECT_EQ(clean, QString(256, u'x'));
}

} // namespace
} // namespace zelvor::common
