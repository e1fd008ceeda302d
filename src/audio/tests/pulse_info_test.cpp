// What the backend makes of the sound server's descriptions of clients and sources: the texts
// other programs chose arrive cleaned and capped, identifiers exactly as the server spells them.

#include "audio/internal/pulse_info.h"

#include <gtest/gtest.h>

#include <pulse/proplist.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace zelvor::audio::internal {
namespace {

using Properties = std::unique_ptr<pa_proplist, decltype(&pa_proplist_free)>;

// Builds the property list that a client record points at. The returned holder owns the list and
// frees it with pa_proplist_free, so it has to outlive each record that borrows the raw pointer.
Properties propertiesOf(const std::vector<std::pair<const char*, std::string>>& entries)
{
    Properties list(pa_proplist_new(), &pa_proplist_free);
    for (const auto& [key, value] : entries) {
        // pa_proplist_sets copies the value and returns a negative code for an invalid key or a
        // text that is not UTF-8. EXPECT names the key and goes on, so the remaining entries are
        // still added.
        EXPECT_EQ(pa_proplist_sets(list.get(), key, value.c_str()), 0) << key;
    }
    return list;
}

TEST(PulseInfoTest, ClientTextsAreCleanedAndCapped)
{
    const std::string longName(1000, 'n');
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, std::string>> properties;
        // Goes into pa_client_info::name, which counts only where the application name property is
        // absent. The cases that set the property use "client" here, so a wrong choice between the
        // two would show.
        std::string clientName;
        ClientInfo expected;
    };
    // Removed characters leave no gap: in the second case CR, LF, ESC and U+2028 vanish, while the
    // printable "[2J" after ESC stays. The cap applies after cleaning: "Own\nname" becomes the 7
    // characters of "Ownname", which leaves kMaxServerTextLength - 7 for the exclamation marks.
    const Case cases[] = {
        {"plain texts stay",
         {{PA_PROP_APPLICATION_NAME, "Mixxer ♫ 日本"},
          {PA_PROP_APPLICATION_ID, "org.example.Mixxer"},
          {PA_PROP_APPLICATION_PROCESS_BINARY, "mixxer"},
          {PA_PROP_APPLICATION_PROCESS_ID, "4242"}},
         "client",
         {7, u"Mixxer ♫ 日本"_s, u"org.example.Mixxer"_s, u"mixxer"_s, 4242}},
        {"control characters and separators go",
         {{PA_PROP_APPLICATION_NAME, "Evil\r\n[ERROR] forged\x1b[2J\u2028line"},
          {PA_PROP_APPLICATION_ID, "org.\texample"},
          {PA_PROP_APPLICATION_PROCESS_BINARY, "bin\x7f\u0085ary"}},
         "client",
         {7, u"Evil[ERROR] forged[2Jline"_s, u"org.example"_s, u"binary"_s, std::nullopt}},
        {"over-long texts are cut",
         {{PA_PROP_APPLICATION_NAME, longName},
          {PA_PROP_APPLICATION_ID, longName},
          {PA_PROP_APPLICATION_PROCESS_BINARY, longName}},
         "client",
         {7,
          QString(kMaxServerTextLength, u'n'),
          QString(kMaxServerTextLength, u'n'),
          QString(kMaxServerTextLength, u'n'),
          std::nullopt}},
        {"the client's own name stands in for a missing application name",
         {{PA_PROP_APPLICATION_PROCESS_ID, "not a number"}},
         std::string("Own\nname") + std::string(500, '!'),
         {7,
          u"Ownname"_s + QString(kMaxServerTextLength - 7, u'!'),
          std::nullopt,
          std::nullopt,
          std::nullopt}},
        {"a name of control characters only arrives empty",
         {{PA_PROP_APPLICATION_NAME, "\r\n\x1b"}},
         "client",
         {7, u""_s, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Properties properties = propertiesOf(c.properties);
        pa_client_info client{};
        client.index = 7;
        client.name = c.clientName.c_str();
        client.proplist = properties.get();
        const ClientInfo info = clientInfoFrom(client);
        EXPECT_EQ(info.index, c.expected.index);
        // The texts are optionals, so a missing property (nullopt) and one cleaned down to an
        // empty string compare as different.
        EXPECT_EQ(info.applicationName, c.expected.applicationName);
        EXPECT_EQ(info.applicationId, c.expected.applicationId);
        EXPECT_EQ(info.processBinary, c.expected.processBinary);
        EXPECT_EQ(info.processId, c.expected.processId);
    }

    // Name and property list are both null here; the conversion must cope with that and leave the
    // four optionals unset.
    pa_client_info bare{};
    bare.index = 3;
    const ClientInfo nothing = clientInfoFrom(bare);
    EXPECT_EQ(nothing.index, 3u);
    EXPECT_FALSE(nothing.applicationName || nothing.applicationId || nothing.processBinary ||
                 nothing.processId);
}

TEST(PulseInfoTest, SourceDescriptionIsCleanedWhileItsNameStaysExact)
{
    // At 325 characters, one of them a control character, the name would differ below if it were
    // cleaned and capped like the description.
    const std::string name = "alsa_input.usb-Maker\x01Odd-" + std::string(300, 'x');
    const std::string description = "USB\nMic\u2029" + std::string(300, 'd');
    pa_source_info source{};
    source.index = 12;
    source.name = name.c_str();
    source.description = description.c_str();
    source.sample_spec.channels = 1;
    // Left at zero, this field would name sink 0, a valid index, and the source would pass for
    // that sink's monitor. PA_INVALID_INDEX says it monitors none.
    source.monitor_of_sink = PA_INVALID_INDEX;
    const SourceInfo info = sourceInfoFrom(source);
    EXPECT_EQ(info.index, 12u);
    EXPECT_EQ(info.name, QString::fromStdString(name)); // handed back to the server as it is
    EXPECT_EQ(info.description, u"USBMic"_s + QString(kMaxServerTextLength - 6, u'd'));
    EXPECT_EQ(info.channels, 1u);
    EXPECT_FALSE(info.isMonitor);

    source.monitor_of_sink = 4;
    source.description = nullptr;
    const SourceInfo monitor = sourceInfoFrom(source);
    EXPECT_TRUE(monitor.isMonitor);
    EXPECT_TRUE(monitor.description.isEmpty());
}

} // namespace
} // namespace zelvor::audio::internal
