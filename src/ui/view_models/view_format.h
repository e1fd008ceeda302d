#pragma once

// How the views write figures: one place for every number and duration that a window shows, so
// the same figure reads the same everywhere.

#include <QDateTime>
#include <QLocale>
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

/// A figure rounded to a whole number as printf's "%.0f" rounds it (halves to even): "-40",
/// "100" for 99.9, "0" for 0.1.
QString noDecimals(double value);

/// The shortest decimal text that reads back as the same double, always with a fraction part
/// unless it has an exponent: 0 reads "0.0", 1000 reads "1000.0", -3.5 reads "-3.5", 1e16 reads
/// "1e+16". Infinities read "inf" and "-inf", what is not a number "nan". Machine-read texts
/// (the equaliser's band list) use it.
QString roundTripDecimal(double value);

/// The time elapsed between two moments in words, for "… ago" texts: "less than a minute" under
/// 60 seconds (and when `to` lies before `from`, as after the clock was set back), then the
/// largest two units of days, hours and minutes, a zero second unit left out: "1 minute",
/// "59 minutes", "2 hours, 5 minutes", "1 day", "3 days, 4 hours". Whole units, truncated.
QString elapsedTime(const QDateTime& from, const QDateTime& to);

/// A file size as the file lists write it, in decimal units of KB, MB and GB: whole kilobytes
/// below a megabyte ("12 KB"), megabytes with one decimal below a gigabyte ("5.2 MB"), then
/// gigabytes with two ("1.25 GB"), each rounded to the nearest, without trailing zeros ("5 MB").
/// A size that is not zero never reads "0 KB": below a kilobyte it reads "1 KB". Nothing and
/// what is negative read "0 KB".
QString byteCount(qint64 bytes);

/// The locale's short time format without seconds: "h:mm AP" in American English, "HH:mm" where
/// the short form also shows the seconds ("HH:mm:ss").
QString minutesTimeFormat(const QLocale& locale);

/// A date with its time to the minute in the locale's short forms: "3/4/25 9:07 PM" in American
/// English.
QString shortDateTime(const QDateTime& when, const QLocale& locale);

/// The locale's long date form without the weekday and with the month's abbreviated name:
/// "MMM d, yyyy" in American English, "d. MMM yyyy" in German.
QString abbreviatedDateFormat(const QLocale& locale);

/// A date with the month's abbreviated name and its time to the minute:
/// "Mar 4, 2025, 9:07 PM" in American English, "4. März 2025, 21:07" in German.
QString abbreviatedDateTime(const QDateTime& when, const QLocale& locale);

/// A date in the locale's long form: "Tuesday, March 4, 2025" in American English.
QString longDate(const QDateTime& when, const QLocale& locale);

/// A time of day to the minute in the locale's short form: "9:07 PM" in American English.
QString shortTime(const QDateTime& when, const QLocale& locale);

/// An estimate of a data rate in whole kilobytes per second, rounded: "~9 KB/s" for 8.8.
QString approximateKilobytesPerSecond(double kilobytesPerSecond);

} // namespace zelvor::ui::format
