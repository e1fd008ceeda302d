/*
 * Checks where FFmpeg's log messages end up: in one Qt logging category, with a message type
 * chosen from the FFmpeg level, and not on standard error. The first test drives a real AAC
 * encoder while file descriptor 2 is redirected; the parameterised one calls av_log directly for
 * each level. A capture object has to exist before the message is logged. TypedLogCapture changes
 * process-wide state, the Qt message handler and the filter rules, for as long as it lives.
 */
#include "encoding/aac_encoder.h"
#include "encoding/ffmpeg_log.h"
#include "support/log_capture.h"
#include "tone.h"

#include <QLoggingCategory>
#include <QString>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelvor::encoding {
namespace {

using namespace Qt::StringLiterals;

constexpr char kCategory[] = "com.zelvor.broadcaster.FFmpeg";

// What `work` writes on standard error (file descriptor 2, where FFmpeg's own handler writes),
// which meanwhile goes to a temporary file instead.
std::string standardErrorOf(const std::function<void()>& work)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file for standard error";
        return {};
    }
    // Text still buffered in stderr would otherwise be written after the redirection and count as
    // output of the work.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file), STDERR_FILENO);
    // A failed ASSERT_ inside the work returns from that function only, so the restoring below
    // still runs.
    work();
    // Has to come before descriptor 2 is put back, or buffered text would miss the temporary file.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    std::string written;
    // The duplicated descriptor shares its file position with the stream, so reading has to go
    // back to the start.
    std::rewind(file);
    std::vector<char> chunk(4096);
    for (std::size_t read = 0; (read = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
        written.append(chunk.data(), read);
    }
    std::fclose(file);
    return written;
}

TEST(FfmpegLog, TheAacCodersClosingLineGoesToOurCategoryAndNotToStandardError)
{
    const zelvor::test::LogCapture log;
    const std::string standardError = standardErrorOf([] {
        // Local to the lambda, so the encoder is destroyed while standard error is still
        // redirected and the closing line falls inside the capture.
        auto encoder = AACEncoder::create(48000, 2, 128000);
        ASSERT_TRUE(encoder) << encoder.error().description().toStdString();
        for (const common::AudioBuffer& buffer : test::toneBuffers(test::Tone{}, 4800, 960)) {
            ASSERT_TRUE((*encoder)->encode(buffer));
        }
        (*encoder)->flush();
        // Closing the coder is when FFmpeg reports its average quantiser ("Qavg: …").
    });

    EXPECT_EQ(standardError, "");
    QStringList qavg;
    for (const QString& line : log.lines()) {
        if (line.contains(u"Qavg"_s)) {
            qavg.append(line);
        }
    }
    ASSERT_EQ(qavg.size(), 1) << log.lines().join(u'\n').toStdString();
    // An address that differs from run to run follows the "@", so only the text before it is
    // compared.
    EXPECT_TRUE(qavg.front().startsWith(QString::fromLatin1(kCategory) + u": [aac @ "_s))
        << qavg.front().toStdString();
    EXPECT_FALSE(qavg.front().endsWith(u'\n')) << "the line break is FFmpeg's, not ours";
}

// Every message of the FFmpeg category with its type, while it exists (LogCapture keeps no
// type). Messages from the test's own thread only.
class TypedLogCapture final
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    TypedLogCapture()
    {
        // The list is static and outlives each capture, so the messages of the case before have to
        // go first.
        messages().clear();
        // With debug and info enabled, a level that does not arrive was dropped by the FFmpeg
        // handler and not by Qt's filter.
        QLoggingCategory::setFilterRules(u"*.debug=true\n*.info=true"_s);
        m_previous = qInstallMessageHandler(collect);
    }
    ~TypedLogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // The destructor of a copy would put the previous handler back a second time.
    TypedLogCapture(const TypedLogCapture&) = delete;
    TypedLogCapture& operator=(const TypedLogCapture&) = delete;

    // A Qt message handler is a plain function pointer with no user data, so collect can reach
    // only static storage.
    static std::vector<Message>& messages()
    {
        static std::vector<Message> collected;
        return collected;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // The null check comes first because a std::string must not be built from a null pointer.
        if (context.category != nullptr && std::string(context.category) == kCategory) {
            messages().push_back({type, text});
        }
    }

    QtMessageHandler m_previous = nullptr;
};

struct LevelCase
{
    // Used as message text and as test name suffix, so it must be unique and made of characters
    // valid in a test name.
    const char* name;
    int level;
    std::optional<QtMsgType> type; ///< none: dropped
};

std::ostream& operator<<(std::ostream& out, const LevelCase& c)
{
    return out << c.name;
}

class FfmpegLogLevels : public ::testing::TestWithParam<LevelCase>
{};

TEST_P(FfmpegLogLevels, MapToAMessageTypeOrAreDropped)
{
    installFfmpegLogHandler();
    const TypedLogCapture capture;
    const LevelCase& c = GetParam();
    av_log(nullptr, c.level, "%s line %d\n", c.name, 7);

    const auto& messages = TypedLogCapture::messages();
    if (!c.type) {
        EXPECT_TRUE(messages.empty()) << "FFmpeg does not show this level by default";
        return;
    }
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages.front().type, *c.type);
    EXPECT_EQ(messages.front().text, QString::fromLatin1(c.name) + u" line 7"_s);
}

// Panic, fatal and error share one Qt type, info arrives as debug, and the more verbose levels are
// dropped. AV_LOG_C(134) puts a colour into the bits above the level byte, so the coloured case
// passes only if those bits are ignored when the level is judged.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FfmpegLogLevels,
    ::testing::Values(LevelCase{"panic", AV_LOG_PANIC, QtCriticalMsg},
                      LevelCase{"fatal", AV_LOG_FATAL, QtCriticalMsg},
                      LevelCase{"error", AV_LOG_ERROR, QtCriticalMsg},
                      LevelCase{"warning", AV_LOG_WARNING, QtWarningMsg},
                      LevelCase{"colouredWarning", AV_LOG_WARNING | AV_LOG_C(134), QtWarningMsg},
                      LevelCase{"info", AV_LOG_INFO, QtDebugMsg},
                      LevelCase{"verbose", AV_LOG_VERBOSE, std::nullopt},
                      LevelCase{"debug", AV_LOG_DEBUG, std::nullopt},
                      LevelCase{"trace", AV_LOG_TRACE, std::nullopt}),
    [](const ::testing::TestParamInfo<LevelCase>& param) { return std::string(param.param.name); });

} // namespace
} // namespace zelvor::encoding
