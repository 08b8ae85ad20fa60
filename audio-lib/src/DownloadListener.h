#pragma once

#include "net/HeaderLines.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace bass {

// What a download tells its stream, on the download thread.
class DownloadListener {
  public:
    virtual ~DownloadListener() = default;
    // A connection attempt begins (the playlist, then each entry in turn).
    virtual void attemptStarted() = 0;
    // The answer carrying the audio has come; its data follows.
    virtual void audioHeaders(const net::HeaderLines &headers) = 0;
    virtual void audioData(std::span<const std::uint8_t> data) = 0;
    // A metadata block, which the audio from byte `position` of the buffer's stream follows.
    virtual void metadata(std::string_view text, std::uint64_t position) = 0;
    // No audio answer was found; code is the reason.
    virtual void failed(int code) = 0;
    // The audio answer's transfer has ended (dropped, stalled or closed). True asks for a
    // reconnection to the same address, as for a stream that was playing.
    virtual bool ended() = 0;
};

} // namespace bass
