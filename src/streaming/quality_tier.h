#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace zelvor::streaming {

// The namespace's meta-object, for the quality tier's Q_ENUM_NS: a Qt property of this type reads
// as an enumeration with its key names. A namespace has only one meta-object, so another
// enumeration of zelvor::streaming that needs Q_ENUM_NS is declared in this header as well.
Q_NAMESPACE

/// How well a broadcast is going, best first. The health model grades the destinations' state
/// into it and is unknown until its first sample; the adaptive-bitrate manager grades the
/// throughput into the first four and is never unknown.
enum class QualityTier
{
    excellent,
    good,
    fair,
    poor,
    unknown,
};
Q_ENUM_NS(QualityTier)

/// Every tier, in the order above.
QList<QualityTier> allQualityTiers();
/// "Excellent", "Good", "Fair", "Poor" or "Unknown".
QString rawValue(QualityTier tier);
/// Exactly the five raw values (case-sensitive); anything else gives nothing.
std::optional<QualityTier> qualityTierFromRawValue(QStringView text);

} // namespace zelvor::streaming
