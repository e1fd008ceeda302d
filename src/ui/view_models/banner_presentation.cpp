/*
 * Fills in the banner values for three cases: a broadcaster error, silence on air and a health
 * message. Each function starts from a default BannerPresentation, sets its own fields and returns
 * it by value, so whatever it leaves alone (dark text, one line, no dismiss help) comes from the
 * struct.
 */
#include "ui/view_models/banner_presentation.h"

#include "ui/view_models/view_format.h"

namespace zelvor::ui {

using namespace Qt::StringLiterals;
using broadcast::BroadcasterErrorSeverity;

BannerPresentation presentErrorBanner(const std::optional<QString>& message,
                                      BroadcasterErrorSeverity severity)
{
    BannerPresentation banner;
    // There is no default case: a value outside the three would keep an empty icon on the struct's
    // orange fill. Warning leaves the dark foreground in place; the two reds need white.
    switch (severity) {
    case BroadcasterErrorSeverity::warning:
        banner.iconSymbol = u"exclamationmark.triangle.fill"_s;
        banner.colour = ThemeColor::orange;
        break;
    case BroadcasterErrorSeverity::error:
        banner.iconSymbol = u"exclamationmark.triangle.fill"_s;
        banner.colour = ThemeColor::red;
        banner.foreground = ThemeColor::white;
        break;
    case BroadcasterErrorSeverity::critical:
        banner.iconSymbol = u"xmark.octagon.fill"_s;
        banner.colour = ThemeColor::darkRed;
        banner.foreground = ThemeColor::white;
        break;
    }
    banner.text = message.value_or(QString());
    banner.maxLines = 3;
    banner.accessibleLabel = u"Error: "_s + banner.text;
    banner.dismissHelp = u"Dismiss error"_s;
    return banner;
}

BannerPresentation presentDeadAirBanner(double silenceSeconds)
{
    // Formatted once, so the detail and the spoken label agree: 12.9 gives "No audio for 12s" and
    // "No audio for 12 seconds."
    const QString seconds = QString::number(format::wholeSeconds(silenceSeconds));
    BannerPresentation banner;
    banner.iconSymbol = u"speaker.slash.fill"_s;
    banner.colour = ThemeColor::orange;
    banner.text = u"Dead Air Detected"_s;
    banner.detail = u"No audio for "_s + seconds + u"s"_s;
    banner.accessibleLabel = u"Dead air detected. No audio for "_s + seconds + u" seconds."_s;
    return banner;
}

BannerPresentation presentHealthBanner(const QString& message)
{
    BannerPresentation banner;
    banner.iconSymbol = u"exclamationmark.triangle.fill"_s;
    banner.colour = ThemeColor::yellow;
    banner.text = message;
    banner.maxLines = 2;
    banner.accessibleLabel = u"Health warning: "_s + message;
    banner.dismissHelp = u"Dismiss warning"_s;
    return banner;
}

} // namespace zelvor::ui
