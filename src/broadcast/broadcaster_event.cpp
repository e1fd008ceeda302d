#include "broadcast/broadcaster_event.h"

#include <algorithm>
#include <iterator>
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
    const auto* info =
        std::find_if(std::begin(kSeverities),
                     std::end(kSeverities),
                     [severity](const SeverityInfo& s) { return s.severity == severity; });
    return info == std::end(kSeverities) ? QString() : QString::fromUtf16(info->description);
}

BroadcasterEvent::BroadcasterEvent(BroadcasterErrorSeverity eventSeverity,
                                   QString eventMessage,
                                   QString eventSource,
                                   QDateTime madeAt)
    : id(QUuid::createUuid()), severity(eventSeverity), message(std::move(eventMessage)),
      source(std::move(eventSource)), timestamp(std::move(madeAt))
{}

} // namespace zelvor::broadcast
