#pragma once

#include "ui/view_models/theme_color.h"

#include <QString>

#include <array>
#include <optional>

namespace zelvor::broadcast {
struct StreamSummary;
} // namespace zelvor::broadcast

namespace zelvor::ui {

// The sheet that closes a broadcast: its running time, six figures, the number of servers when
// there were several, the way to its recording, and "Done".

/// One figure card: the symbol above the value, the label below.
struct SummaryFigure
{
    QString iconSymbol;
    QString value;
    QString label;

    friend bool operator==(const SummaryFigure&, const SummaryFigure&) = default;
};

struct StreamSummaryPresentation
{
    /// The total running time, minutes not padded under an hour.
    QString duration;
    /// Peak Listeners, Avg Bitrate, Uptime, Integrated LUFS, Dropped Frames, Codec: three rows
    /// of two.
    std::array<SummaryFigure, 6> figures;
    /// "Broadcast to 3 servers"; none for a single destination.
    std::optional<QString> serversText;
    /// The recording's local path, revealed by the recording button; none without a recording
    /// (and then no button).
    std::optional<QString> recordingPath;

    friend bool operator==(const StreamSummaryPresentation&,
                           const StreamSummaryPresentation&) = default;
};

StreamSummaryPresentation presentStreamSummary(const broadcast::StreamSummary& summary);

/// The parts of the sheet that never change.
struct StreamSummaryCard
{
    QString headerSymbol;
    ThemeColor headerColour = ThemeColor::green;
    QString title;
    QString serversSymbol;
    QString revealTitle;
    QString revealSymbol;
    QString revealHelp;
    QString doneTitle;
    QString doneHelp;
};

const StreamSummaryCard& streamSummaryCard();

} // namespace zelvor::ui
