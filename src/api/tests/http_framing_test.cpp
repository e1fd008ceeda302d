#include "api/http_request_parser.h"

#include <gtest/gtest.h>

namespace zelvor::api {
namespace {

TEST(HttpRequestFramer, AHeadWithoutLengthIsWholeAtItsBlankLine)
{
    HttpRequestFramer framer;
    EXPECT_EQ(framer.append("GET /status HTTP/1.1\r\n"), HttpRequestFramer::State::incomplete);
    EXPECT_EQ(framer.append("\r\n"), HttpRequestFramer::State::complete);
}

} // namespace
} // namespace zelvor::api
