#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace zelvor::test {

/// Collects every Qt log message (category and text) while it exists, with every category
/// switched on, and passes nothing on. One at a time.
///
/// Thread: created and destroyed on one thread; messages from any thread are collected.
class LogCapture final
{
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Every message so far, as "<category>: <text>".
    QStringList lines() const;
    /// Whether some message so far contains text.
    bool contains(const QString& text) const;

private:
    QtMessageHandler m_previous;
};

/// The frames the warnings about lost audio in `lines` name, as they add up to the dropped
/// frames: a line of dropped audio or of silence that went out (or of stretches of either, when
/// more came at once than could be told one by one) adds its "(N frames)", a line about audio
/// lost at the same moments on two tracks (counted once) takes them away again.
qint64 lossFramesTold(const QStringList& lines);

} // namespace zelvor::test
