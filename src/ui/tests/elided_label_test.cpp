/*
 * Checks how text is broken into lines of a given pixel width with an optional limit, and how the
 * label derives its height and accessible name from that text. Where the breaks depend on font
 * metrics, the tests check line count, width and ellipsis; where they do not, they compare the
 * exact lines. Font and width are shared, so measuring and breaking use the same values.
 */
#include "ui/kit/elided_label.h"

#include <QAccessible>
#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace zelvor::ui {
namespace {

using namespace Qt::StringLiterals;

// Trimming drops the space after the last sentence, so lines joined with single spaces can equal
// this text exactly.
const QString kLong = u"The quick brown fox jumps over the lazy dog. "_s.repeated(12).trimmed();
const QString kEllipsis = u"\u2026"_s;
constexpr int kWidth = 200;

QFont testFont()
{
    return QFont(u"DejaVu Sans"_s, 10);
}

struct CappedCase
{
    const char* name;
    QString text;
    int maxLines;
    qsizetype lineCount;
    bool ellipsis;
};

TEST(ElidedLines, LongTextFillsAtMostItsLinesAndEndsInAnEllipsis)
{
    // The row of 200 W's has no space to break at, so it must be split inside the word and still
    // keep to the width.
    const CappedCase cases[] = {
        {"one line", kLong, 1, 1, true},
        {"two lines", kLong, 2, 2, true},
        {"three lines", kLong, 3, 3, true},
        {"a word longer than a line", u"W"_s.repeated(200), 2, 2, true},
    };
    const QFontMetricsF metrics(testFont());
    for (const CappedCase& test : cases) {
        const QStringList lines = elidedLines(test.text, testFont(), kWidth, test.maxLines);
        // Fatal on a mismatch, because back() below needs at least one line.
        ASSERT_EQ(lines.size(), test.lineCount) << test.name;
        EXPECT_EQ(lines.back().endsWith(kEllipsis), test.ellipsis) << test.name;
        for (const QString& line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line), kWidth) << test.name;
        }
    }
}

TEST(ElidedLines, WithoutALimitEveryWordIsShown)
{
    // A limit of 0 means no limit.
    const QStringList lines = elidedLines(kLong, testFont(), kWidth, 0);
    EXPECT_GT(lines.size(), 3);
    EXPECT_EQ(lines.join(u' '), kLong);
}

struct ExactCase
{
    const char* name;
    QString text;
    int maxLines;
    QStringList lines;
};

TEST(ElidedLines, ShortTextsAndLineBreaks)
{
    // "first\r\n\nthird\n" gives three lines: \r\n counts as one break, the empty line between is
    // kept, and the final break adds nothing. With a limit of 2, the breaks left over in the last
    // line become spaces, giving "second third".
    const ExactCase cases[] = {
        {"short", u"Short text"_s, 2, {u"Short text"_s}},
        {"markup stays text", u"text with <b>html</b>"_s, 1, {u"text with <b>html</b>"_s}},
        {"empty", QString(), 2, {}},
        {"only line breaks", u"\n\n"_s, 2, {}},
        {"line breaks", u"first\r\n\nthird\n"_s, 0, {u"first"_s, QString(), u"third"_s}},
        {"the last line takes the rest",
         u"first\nsecond\nthird"_s,
         2,
         {u"first"_s, u"second third"_s}},
    };
    for (const ExactCase& test : cases) {
        EXPECT_EQ(elidedLines(test.text, testFont(), kWidth, test.maxLines), test.lines)
            << test.name;
    }
}

TEST(ElidedLabel, IsAsTallAsItsLinesAndNamedByItsWholeText)
{
    ElidedLabel label(kLong);
    label.setFont(testFont());
    label.setMaxLines(2);
    const int lineHeight = QFontMetrics(testFont()).lineSpacing();
    EXPECT_EQ(label.heightForWidth(kWidth), 2 * lineHeight);
    // At this width the whole text fits on one line, so the height follows the lines used and not
    // the limit of 2.
    EXPECT_EQ(label.heightForWidth(100'000), lineHeight);
    EXPECT_LT(label.minimumSizeHint().width(), kWidth);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), kLong);
    label.setAccessibleName(u"Stream title"_s);
    // A name set explicitly wins over the text.
    EXPECT_EQ(accessible->text(QAccessible::Name), u"Stream title"_s);
}

} // namespace
} // namespace zelvor::ui
