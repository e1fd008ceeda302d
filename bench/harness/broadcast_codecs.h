#pragma once

// The three codecs the whole-broadcast benchmarks stream, one destination and mount each.

#include "model/stream_config.h"

#include <array>

namespace zelvor::bench {

struct BroadcastCodec
{
    model::StreamConfig::ContentType type;
    const char* name;      ///< in figure names and mounts
    const char* extension; ///< of files holding the codec's stream
};

// The first is the primary: MP3 and AAC at 44100 Hz, Opus at 48000 Hz.
inline constexpr std::array kBroadcastCodecs{
    BroadcastCodec{model::StreamConfig::ContentType::mp3, "mp3", "mp3"},
    BroadcastCodec{model::StreamConfig::ContentType::aac, "aac", "aac"},
    BroadcastCodec{model::StreamConfig::ContentType::opus, "opus", "ogg"}};

} // namespace zelvor::bench
