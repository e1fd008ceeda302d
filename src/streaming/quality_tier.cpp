/*
 * Converts quality tiers to text and back through one table, so the list, the text and the parser
 * agree. A tier without a row would be missing from the list and give a null string.
 */
#include "streaming/quality_tier.h"

#include "common/info_table.h"

namespace zelvor::streaming {

namespace {

struct QualityTierInfo
{
    QualityTier tier;
    const char16_t* raw;
};

// Row order is the order allQualityTiers() returns, so it must follow the enumeration's.
constexpr QualityTierInfo kQualityTiers[] = {
    {QualityTier::excellent, u"Excellent"},
    {QualityTier::good, u"Good"},
    {QualityTier::fair, u"Fair"},
    {QualityTier::poor, u"Poor"},
    {QualityTier::unknown, u"Unknown"},
};

} // namespace

QList<QualityTier> allQualityTiers()
{
    QList<QualityTier> tiers;
    for (const QualityTierInfo& info : kQualityTiers) {
        tiers.append(info.tier);
    }
    return tiers;
}

QString rawValue(QualityTier tier)
{
    const auto* info = common::findRow(kQualityTiers, &QualityTierInfo::tier, tier);
    return info ? QString::fromUtf16(info->raw) : QString();
}

std::optional<QualityTier> qualityTierFromRawValue(QStringView text)
{
    if (const auto* info = common::findRow(kQualityTiers, &QualityTierInfo::raw, text)) {
        return info->tier;
    }
    return std::nullopt;
}

} // namespace zelvor::streaming
