#pragma once

// How the views write figures: one place for every number and duration that a window shows, so
// the same figure reads the same everywhere.

#include <QString>
#include <QtGlobal>

namespace zelvor::ui::format {

/// Seconds as a whole number, truncated toward zero (12.9 → 12); 0 for what is not finite.
long long wholeSeconds(double seconds);

/// A reading with its sign always shown and one decimal: "+0.0", "-18.2", "+1.5". Infinities
/// read "+inf" and "-inf", and what is not a number "+nan".
QString signedOneDecimal(double value);

/// A meter level in dBFS as the level meters write it: "-inf" at or below `floorDb` (the level
/// that shows as an empty bar) and for what is not a number, else signedOneDecimal().
QString levelReadout(float dbfs, float floorDb);

/// A loudness reading (LUFS, or LU for the range) as the loudness meter writes it: "---" when it
/// is not finite or at or below `floor` (nothing measured yet), else signedOneDecimal().
QString loudnessReadout(float value, float floor);

/// "127 kbps": bits per second in whole kbit/s, truncated toward zero (127999 → 127).
QString kbps(qint64 bitsPerSecond);

/// "128k": the short form of a bitrate, whole kbit/s truncated toward zero.
QString kbpsShort(qint64 bitsPerSecond);

/// A fraction as a whole percentage, worked out in single precision and truncated toward zero:
/// 0.5 reads "50%", 0.29 reads "29%" (in double precision it would read 28), and 1 - 0.8 is just
/// under 0.2 and reads "19%".
QString truncatedPercent(float fraction);

/// A running time that does not pad its minutes under an hour: "0:05", "59:59", then "1:00:00"
/// (whole seconds, truncated; hours not limited to 24). What is negative or not finite reads
/// "0:00".
QString unpaddedDuration(double seconds);

/// A figure with one decimal and no sign for positives: "99.5", "-16.0".
QString oneDecimal(double value);

/// A percentage with one decimal: "99.5%".
QString percentOneDecimal(double percent);

/// An estimate of a data rate in whole kilobytes per second, rounded: "~9 KB/s" for 8.8.
QString approximateKilobytesPerSecond(double kilobytesPerSecond);

} // namespace zelvor::ui::format
