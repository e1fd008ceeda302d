#pragma once

#include "api/route.h"
#include "audio/level_meter.h"
#include "audio/loudness_meter.h"

#include <QJsonObject>
#include <QList>
#include <QtGlobal>

#include <vector>

namespace zelvor::api {

/// The read-only snapshots: GET /status, GET /health and GET /now-playing.
std::vector<Route> statusRoutes();

// How the snapshots carry the model's figures. Levels, loudness figures and durations never
// yield a number that JSON cannot hold (an infinity or not-a-number), although the meters report
// minus infinity before they have measured anything.

/// The floor of a level in the snapshots (dBFS): silence, and what a reading that is not a
/// number stands for.
inline constexpr double kSentLevelFloor = -160.0;
/// A loudness figure that the meters have not measured yet (they read minus infinity before
/// their first block).
inline constexpr double kUnmeasuredLoudness = -999.0;
/// How many of the newest bitrate samples the health snapshot carries.
inline constexpr qsizetype kSentBitrateSamples = 30;

/// A level as sent: its exact 32-bit value, raised to the floor when below it or not finite
/// (an infinity or not-a-number). There is no ceiling: a clipping +3 dBFS stays +3.
double sentLevel(float dbfs);
/// A loudness figure as sent: rounded to one decimal in 32-bit arithmetic (times ten, to the
/// nearest whole number with halves away from zero, divided by ten), so that -23.45 reads -23.5;
/// kUnmeasuredLoudness when it is not finite.
double sentLoudness(float lufs);
/// Seconds as whole seconds, truncated toward zero; 0 for a value that is not finite, and
/// values beyond the 64-bit range are held at its ends.
qint64 wholeSeconds(double seconds);
/// The "levels" object: "left", "right" (RMS), "peakLeft", "peakRight", each by sentLevel().
QJsonObject levelsJSON(const audio::LevelMeter::Levels& levels);
/// The "loudness" object: "momentary", "shortTerm", "integrated", each by sentLoudness(), and
/// "range" (LU) as stored, neither rounded nor replaced.
QJsonObject loudnessJSON(const audio::LoudnessMeter::Readings& readings);
/// The newest kSentBitrateSamples entries, oldest first; all of them when there are no more.
QList<int> recentBitrates(const QList<int>& history);

} // namespace zelvor::api
