// Reading the stream API's answers: which id and which password a stream start yields (presence
// decides, not emptiness), the strict internet date form, and the required listener members.

#include "account/stream_info.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace zelvor::account {
namespace {

using namespace Qt::StringLiterals;

TEST(StreamInfo, PresenceDecidesTheIdAndThePassword)
{
    // "streamId" goes before "id" and "sourcePassword" before "streamKey" whenever they are
    // present, even if empty: with "id":"a" and "streamId":"" the id is "". A null counts as
    // absent, so "streamId":null falls back to "a". With neither member the id is an empty string,
    // but the password is no value at all.
    const struct
    {
        const char* json;
        QString id;
        std::optional<QString> password;
    } cases[] = {
        {R"({})", u""_s, std::nullopt},
        {R"({"id":"a"})", u"a"_s, std::nullopt},
        {R"({"id":"a","streamId":"b"})", u"b"_s, std::nullopt},
        {R"({"id":"a","streamId":""})", u""_s, std::nullopt},
        {R"({"id":"a","streamId":null})", u"a"_s, std::nullopt},
        {R"({"streamKey":"k"})", u""_s, u"k"_s},
        {R"({"streamKey":"k","sourcePassword":"p"})", u""_s, u"p"_s},
        {R"({"streamKey":"k","sourcePassword":""})", u""_s, u""_s},
    };
    for (const auto& c : cases) {
        const auto info = StreamInfo::fromJson(c.json);
        ASSERT_TRUE(info.has_value()) << c.json;
        EXPECT_EQ(info->resolvedId(), c.id) << c.json;
        EXPECT_EQ(info->resolvedPassword(), c.password) << c.json;
    }
}

TEST(StreamInfo, ReadsEveryFieldAndWritesTheSameJsonBack)
{
    // Holds a value for each member that must survive the round trip, and one unknown member,
    // which has to be skipped without failing the answer.
    const QByteArray json = R"({"id":"i","streamId":"s","title":"t","mountpoint":"/m",
        "createdAt":"2025-01-02T03:04:05Z","icecastUrl":"u","sourcePassword":"p","streamKey":"k",
        "streamType":"st","ingestUrl":"in","status":"live","description":"d","genre":"g",
        "listeners":3,"listenerPeak":7,"unknown":{"ignored":true}})";
    const auto info = StreamInfo::fromJson(json);
    ASSERT_TRUE(info.has_value()) << info.error().toStdString();
    EXPECT_EQ(info->mountpoint, u"/m"_s);
    EXPECT_EQ(info->listenerPeak, 7);
    EXPECT_EQ(info->createdAt, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));

    // Compared as objects, so the order of the members and the line breaks do not matter. The date
    // does: it must be written back as the same text it was read from.
    QJsonObject expected = QJsonDocument::fromJson(json).object();
    expected.remove(u"unknown"_s);
    EXPECT_EQ(info->toJson(), expected);
    // Fields without a value are left out of the JSON, not written as null or empty, so a default
    // StreamInfo gives an empty object.
    EXPECT_EQ(StreamInfo{}.toJson(), QJsonObject{});
}

TEST(StreamInfo, DatesMustBeInternetDateTimes)
{
    // The date, a "T", the time with seconds and a zone are all required; a fraction of a second
    // is optional. The refused rows break one rule each: no time, no seconds, a space for the "T",
    // no zone, and month 13.
    const struct
    {
        QString text;
        bool accepted;
    } cases[] = {
        {u"2025-01-02T03:04:05Z"_s, true},
        {u"2025-01-02T03:04:05.250Z"_s, true},
        {u"2025-01-02T03:04:05+01:00"_s, true},
        {u"2025-01-02"_s, false},
        {u"2025-01-02T03:04Z"_s, false},
        {u"2025-01-02 03:04:05Z"_s, false},
        {u"2025-01-02T03:04:05"_s, false},
        {u"2025-13-02T03:04:05Z"_s, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parseAPIDate(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text.toStdString();
        if (!c.accepted) {
            EXPECT_EQ(parsed.error(), u"Cannot parse date: "_s + c.text);
        }
    }
    // The fraction has to be kept, not just accepted: ".250" is read as 250 ms.
    const auto fractional = parseAPIDate(u"2025-01-02T03:04:05.250Z"_s);
    EXPECT_EQ(fractional->time().msec(), 250);

    // A bad date fails the whole answer, with the date's own description.
    const auto info = StreamInfo::fromJson(R"({"id":"a","createdAt":"2025-01-02"})");
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), u"Cannot parse date: 2025-01-02"_s);
}

TEST(StreamInfo, WrongTypesAndNonObjectsFailToDecode)
{
    // Numbers are neither rounded nor converted from text: 3.5 and "3" are both refused as a
    // listener count, and the number 5 as an id.
    for (const char* json : {R"([])",
                             R"("text")",
                             R"(not json)",
                             R"({"id":5})",
                             R"({"listeners":3.5})",
                             R"({"listeners":"3"})"}) {
        EXPECT_FALSE(StreamInfo::fromJson(json).has_value()) << json;
    }
}

TEST(ListenerCountResponse, NeedsBothMembers)
{
    // Neither member has a default, so an answer with one of them fails instead of reporting zero
    // for the other.
    EXPECT_FALSE(ListenerCountResponse::fromJson(R"({"current":4})").has_value());
    EXPECT_FALSE(ListenerCountResponse::fromJson(R"({"peak":4})").has_value());
    const auto both = ListenerCountResponse::fromJson(R"({"current":4,"peak":9})");
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->current, 4);
    EXPECT_EQ(both->peak, 9);
}

TEST(SourceStatusResponse, NeedsConnected)
{
    // Only "connected" is required here: a missing "contentType" stays without a value, as the
    // last check shows.
    EXPECT_FALSE(SourceStatusResponse::fromJson(R"({"uptime":3.5})").has_value());
    const auto status = SourceStatusResponse::fromJson(R"({"connected":true,"uptime":3.5})");
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->connected);
    EXPECT_EQ(status->uptime, 3.5);
    EXPECT_FALSE(status->contentType.has_value());
}

} // namespace
} // namespace zelvor::account
