#pragma once

#include <QString>
#include <QStringView>

namespace zelvor::common {

/// A text another program gave us (an application's name from the sound server, a media
/// player's track title), made safe to store, log, show and send on: without control characters
/// (Unicode category Cc: C0, DEL and C1, which covers line breaks, tabs, NUL and terminal escape
/// sequences' introducers) and without the line and paragraph separators U+2028 and U+2029, which
/// break a log line as a newline does; then cut to at most maxLength UTF-16 code units (QString's
/// length). A cut never ends the text on the first half of a surrogate pair, so the result may be
/// one shorter than maxLength. A lone half of a surrogate pair, which no encoding can carry,
/// becomes U+FFFD. Every other character stays as it is; a maxLength of 0 or less gives an empty
/// text.
///
/// Only as much of text is read as the result needs, so an enormous text costs no more than a
/// short one.
///
/// Thread: any (a pure function; it allocates, so not on real-time paths).
QString cleanOutsideText(QStringView text, qsizetype maxLength);

} // namespace zelvor::common
