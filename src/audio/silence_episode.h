#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelvor::audio {

/// One stretch of audio that did not go out as it came: silence that the capture put in place of
/// audio it did not get, or audio that it threw away; as long as it lasted, and why.
struct SilenceEpisode
{
    enum class Cause : std::uint8_t
    {
        serverGap,   ///< the sound server reported a stretch of a stream it could not fill
        ranDry,      ///< a stream's frames did not come in time: from running dry until they
                     ///< played again
        captureLost, ///< the stream that paces the capture was lost: from then until the stop
        dropped,     ///< audio the capture threw away because more arrived than it had room
                     ///< for (it fell behind); no silence
        ranAhead,    ///< audio the capture threw away because a stream ran further ahead than
                     ///< it may (a late burst, or its source's clock running fast against the
                     ///< capture's); no silence
        // The last of them: the log tells a look's causes in this order, and a source's own
        // losses before what of them it shares with the other track.
        coincident, ///< of the losses told for one track, what fell at the same moments as a
                    ///< loss of the other track mixed with it: counted once in the capture's
                    ///< figure, so that this much of the two tracks' lines is told twice
    };

    Cause cause = Cause::serverGap;
    std::uint64_t frames = 0; ///< at 48000 Hz
};

/// How many causes there are.
inline constexpr std::size_t kSilenceEpisodeCauses =
    static_cast<std::size_t>(SilenceEpisode::Cause::coincident) + 1;

/// The episodes that ended since the last report, and those among them that could not be kept
/// one by one (too many came before anyone looked): how many, and their frames.
struct SilenceEpisodeReport
{
    std::vector<SilenceEpisode> episodes;
    std::uint64_t unlistedEpisodes = 0;
    std::uint64_t unlistedFrames = 0;
};

} // namespace zelvor::audio
