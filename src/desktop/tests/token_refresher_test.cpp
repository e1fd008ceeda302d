#include "desktop/token_refresher.h"

#include <gtest/gtest.h>

namespace zelvor::desktop {
namespace {

using namespace Qt::StringLiterals;

TEST(TokenRefresher, ATokenIsDueWithoutAReadableExpiryAndFromAMinuteBeforeIt)
{
    constexpr double kNow = 1'700'000'000.0;
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, true},
        {u"abc"_s, true},
        {u""_s, true},
        {u"inf"_s, true},
        {QString::number(kNow + 60, 'f', 0), true}, // exactly a minute ahead counts
        {QString::number(kNow + 61, 'f', 0), false},
        {QString::number(kNow + 3600.5, 'f', 1), false},
        {QString::number(kNow - 10, 'f', 0), true},
    };
    for (const auto& [expiry, due] : cases) {
        EXPECT_EQ(TokenRefresher::isTokenDue(kNow, expiry), due)
            << expiry.value_or(u"(none)"_s).toStdString();
    }
}

} // namespace
} // namespace zelvor::desktop
