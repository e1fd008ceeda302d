// The version feed's record as read from JSON, and how version texts are taken apart and
// compared.

#include "desktop/version_info.h"

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;

TEST(VersionComponents, ReadsEachPieceAsASignedNumberAndDropsTheRest)
{
    const std::pair<QString, std::vector<std::int64_t>> cases[] = {
        {u"1.4.2"_s, {1, 4, 2}},
        {u""_s, {}},
        {u".1..2."_s, {1, 2}}, // empty pieces add nothing
        {u"1.2-beta"_s, {1}},  // a piece with letters is dropped
        {u"rel2.0"_s, {0}},    // ... also at the front: the rest moves up
        {u"2.a.1"_s, {2, 1}},  // ... and in the middle
        {u"+3.-1"_s, {3, -1}}, // one sign is allowed
        {u"+.-.+-1"_s, {}},    // a bare sign, or two signs, is not a number
        {u" 1.2 "_s, {}},      // nor is a piece with a space
        {u"007.08"_s, {7, 8}}, // base 10, also with leading zeros
        {u"0x1f.1e3"_s, {}},   // no other notation
        {u"\u0663.1"_s, {1}},  // ASCII digits only
        {u"9223372036854775807.-9223372036854775808"_s,
         {9223372036854775807LL, -9223372036854775807LL - 1}},
        {u"9223372036854775808.1"_s, {1}}, // out of the 64-bit range
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(versionComponents(text), expected) << text.toStdString();
    }
}

TEST(CompareVersions, ComparesNumberByNumberWithMissingNumbersAsZero)
{
    // installed, offered, how the installed version compares
    const std::tuple<QString, QString, std::strong_ordering> cases[] = {
        {u"1.2"_s, u"1.2.0"_s, std::strong_ordering::equal},
        {u"1.2.0"_s, u"1.2"_s, std::strong_ordering::equal},
        {u"1.9"_s, u"1.10"_s, std::strong_ordering::less}, // numbers, not text
        {u"1.10"_s, u"1.9"_s, std::strong_ordering::greater},
        {u"1.2"_s, u"1.2.0.1"_s, std::strong_ordering::less},
        {u"1.2.0.1"_s, u"1.2"_s, std::strong_ordering::greater},
        {u"1.2"_s, u"1.2-beta"_s, std::strong_ordering::greater}, // the feed gives 1
        {u"0.0.0"_s, u"0.0.1"_s, std::strong_ordering::less},
        {u"0.0.0"_s, u""_s, std::strong_ordering::equal},
        {u"2.0"_s, u"10.0"_s, std::strong_ordering::less},
        {u"1.-1"_s, u"1"_s, std::strong_ordering::less},
        {u"2.0.0"_s, u"1.99.99"_s, std::strong_ordering::greater}, // the first difference decides
    };
    for (const auto& [installed, offered, order] : cases) {
        EXPECT_EQ(compareVersions(installed, offered), order)
            << installed.toStdString() << " vs " << offered.toStdString();
    }
}

TEST(VersionInfo, ReadsTheFeedsMembersByExactName)
{
    const auto info = VersionInfo::fromJson(R"({
        "releaseDate": "2024-05-01", "version": "1.4.2", "build": "142",
        "releaseNotes": "Fixes.\n<b>x</b>", "downloadURL": "https://example.org/app",
        "minimumVersion": "1.0", "Version": "9.9", "extra": [1, 2]
    })");
    ASSERT_TRUE(info.has_value()) << info.error().toStdString();
    EXPECT_EQ(*info,
              (VersionInfo{u"1.4.2"_s,
                           u"142"_s,
                           u"Fixes.\n<b>x</b>"_s,
                           u"https://example.org/app"_s,
                           u"2024-05-01"_s,
                           u"1.0"_s}));
}

TEST(VersionInfo, TakesAnAbsentOrNullMinimumAsNoneAndKeepsAnEmptyOne)
{
    const QByteArray base =
        R"("version":"1","build":"1","releaseNotes":"","downloadURL":"","releaseDate":"")";
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"{" + base + "}", std::nullopt},
        {"{" + base + R"(,"minimumVersion":null})", std::nullopt},
        {"{" + base + R"(,"minimumVersion":""})", u""_s},
    };
    for (const auto& [json, minimum] : cases) {
        const auto info = VersionInfo::fromJson(json);
        ASSERT_TRUE(info.has_value()) << json.toStdString();
        EXPECT_EQ(info->minimumVersion, minimum) << json.toStdString();
    }
}

TEST(VersionInfo, RefusesAFeedThatDoesNotFit)
{
    const QByteArray cases[] = {
        "",
        "not json",
        R"({"version":"1.4","build":"1")", // cut short
        R"(["1.4"])",
        R"({"build":"1","releaseNotes":"","downloadURL":"","releaseDate":""})",
        R"({"version":null,"build":"1","releaseNotes":"","downloadURL":"","releaseDate":""})",
        R"({"version":"1","build":142,"releaseNotes":"","downloadURL":"","releaseDate":""})",
        R"({"version":"1","build":"1","releaseNotes":"","downloadURL":""})",
        QByteArray(R"({"version":"1","build":"1","releaseNotes":"","downloadURL":"",)") +
            R"("releaseDate":"","minimumVersion":1.2})",
        R"({"VERSION":"1","build":"1","releaseNotes":"","downloadURL":"","releaseDate":""})",
    };
    for (const QByteArray& json : cases) {
        const auto info = VersionInfo::fromJson(json);
        ASSERT_FALSE(info.has_value()) << json.toStdString();
        EXPECT_FALSE(info.error().isEmpty());
    }
}

} // namespace
} // namespace zelvor::desktop
