/*
 * Gives a severity its log text from one table and builds events that each carry a fresh random
 * id.
 */
#include "broadcast/broadcaster_event.h"

#include "common/info_table.h"

#include <utility>

namespace zelvor::broadcast {

namespace {

struct SeverityInfo
{
    BroadcasterErrorSeverity severity;
    const char16_t* description;
};

constexpr SeverityInfo kSeverities[] = {
    {BroadcasterErrorSeverity::warning, u"warning"},
    {BroadcasterErrorSeverity::error, u"error"},
    {BroadcasterErrorSeverity::critical, u"CRITICAL"},
};

} // namespace

QString description(BroadcasterErrorSeverity severity)
{
    const auto* info = common::findRow(kSeverities, &SeverityInfo::severity, severity);
    // A severity without a row in kSeverities gets a null QString, so a new enum value needs a row
    // too.
    return info ? QString::fromUtf16(info->description) : QString();
}

// The time is the caller's and no clock is read here; two events with the same text and time still
// differ by id.
BroadcasterEvent::BroadcasterEvent(BroadcasterErrorSeverity eventSeverity,
                                   QString eventMessage,
                                   QString eventSource,
                                   QDateTime madeAt)
    : id(QUuid::createUuid()), severity(eventSeverity), message(std::move(eventMessage)),
      source(std::move(eventSource)), timestamp(std::move(madeAt))
{}

} // namespace zelvor::broadcast
