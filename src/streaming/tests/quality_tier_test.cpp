// The quality tier's texts, in both directions.

#include "streaming/quality_tier.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace zelvor::streaming {
namespace {

using namespace Qt::StringLiterals;
using Tier = QualityTier;

TEST(QualityTier, TiersHaveTheirTextsInOrder)
{
    const std::vector<std::pair<Tier, QString>> rows{
        {Tier::excellent, u"Excellent"_s},
        {Tier::good, u"Good"_s},
        {Tier::fair, u"Fair"_s},
        {Tier::poor, u"Poor"_s},
        {Tier::unknown, u"Unknown"_s},
    };
    const QList<Tier> all = allQualityTiers();
    // Stops the test on a mismatch, because the loop below indexes both lists with the same
    // position.
    ASSERT_EQ(static_cast<std::size_t>(all.size()), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(all[static_cast<qsizetype>(i)], rows[i].first) << "order of all tiers";
        EXPECT_EQ(rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(qualityTierFromRawValue(rows[i].second), rows[i].first);
    }
    // The match is exact in case and spacing. An unmatched text gives no value, which differs from
    // Tier::unknown: "Unknown" is a tier's text, "unknown" is not.
    for (const QString& text : {u"unknown"_s, u"excellent"_s, u""_s, u"Good "_s}) {
        EXPECT_FALSE(qualityTierFromRawValue(text)) << text.toStdString();
    }
}

} // namespace
} // namespace zelvor::streaming
