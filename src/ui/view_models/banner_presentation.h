#pragma once

#include "broadcast/broadcaster_event.h"
#include "ui/view_models/theme_color.h"

#include <QString>

#include <optional>

namespace zelvor::ui {

/// What one banner at the top of the main window shows: an icon and text on its colour, the whole
/// of it read out as one element. Text and icons are white on the reds, and dark on the light
/// orange and yellow fills, where white would be hard to read.
struct BannerPresentation
{
    QString iconSymbol;
    /// The banner's fill, drawn at kBannerOpacity.
    ThemeColor colour = ThemeColor::orange;
    /// The icons' and texts' colour.
    ThemeColor foreground = ThemeColor::darkText;
    /// The first line (the message, shown as it came: plain text, never markup).
    QString text;
    /// A second, smaller line, when the banner has one.
    QString detail;
    /// Lines of `text` shown at most; the last one shown is cut with an ellipsis.
    int maxLines = 1;
    QString accessibleLabel;
    /// The dismiss button's help text; none for a banner the user cannot dismiss.
    std::optional<QString> dismissHelp;

    friend bool operator==(const BannerPresentation&, const BannerPresentation&) = default;
};

constexpr double kBannerOpacity = 0.85;

/// The error banner for the controller's current error: its icon and colour by severity.
BannerPresentation presentErrorBanner(const std::optional<QString>& message,
                                      broadcast::BroadcasterErrorSeverity severity);
/// The dead-air banner after `silenceSeconds` of silence on air (whole seconds, truncated).
BannerPresentation presentDeadAirBanner(double silenceSeconds);
/// The health-warning banner for the controller's health message.
BannerPresentation presentHealthBanner(const QString& message);

} // namespace zelvor::ui
