#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>

namespace zelvor::streaming::internal {

/// The audio a source connection drops, told to the log once per stretch of trouble for each
/// reason, with its frames: a stretch goes on while drops keep coming, and ends once a second of
/// audio has been written without a new one, or at end() (the stream closed for good). So a link
/// that cannot keep up for a minute is a line, not a line per chunk, and the frames the lines name
/// add up to the connection's dropped frames (the loss of a close that gives up has a line of its
/// own).
///
/// Thread: the client's thread.
class ConnectionDropLog final
{
public:
    enum class Reason : std::uint8_t
    {
        backlogCap,      ///< the link did not carry what waited: the backlog reached its cap
        connectionEnded, ///< a chunk came for a connection that had ended
        broke,           ///< audio waited unsent when the connection broke
    };

    /// How the log names the connection: its server and mountpoint.
    void setName(QByteArray name) { m_name = std::move(name); }

    /// `frames` audio frames were dropped for `reason`.
    void dropped(Reason reason, std::int64_t frames);
    /// `frames` audio frames were written: a second of them without a drop ends the stretch.
    void written(std::int64_t frames);
    /// Tells the stretch under way, if any.
    void end();

private:
    static constexpr std::size_t kReasons = 3;

    QByteArray m_name;
    std::array<std::int64_t, kReasons> m_frames{}; // dropped in the stretch under way
    std::int64_t m_clean = 0;                      // written since its last drop
};

} // namespace zelvor::streaming::internal
