#pragma once

#include <cstddef>
#include <cstdint>

namespace bass {

// A stream that has given this much without a run of clean frames is not audio the engine can
// play: a stream joined in mid-frame decodes within a few kilobytes, and a format probe needs far
// less. The decoder stops reading there, FFmpeg's probe looks no further, and an open that times
// out with this much received fails as the wrong kind of data rather than a slow server.
inline constexpr std::uint64_t notAudioBytes = 64 * 1024;

// What read() returns where the stream goes on after a break (a connection joined anew with no
// overlap): the bytes after it do not continue the frames before it, so the codec starts afresh.
inline constexpr long readJoined = -2;

// What a codec backend sees of its stream: the bytes to decode and where decoded audio goes.
// All calls come from the stream's decoder thread.
class DecodeTarget {
  public:
    virtual ~DecodeTarget() = default;

    // Blocks until data comes. Returns the bytes read, 0 at the end (also once too much has
    // been read without finding audio), -1 when stopped, readJoined at a join.
    virtual long read(std::uint8_t *destination, std::size_t size) = 0;
    virtual bool stopped() const = 0;
    virtual int outputRate() const = 0;

    // One frame decoded cleanly in this format (bitRate in bits per second, 0 if unknown), or
    // a frame that did not decode. A run of clean frames identifies the stream as audio.
    virtual void frameDecoded(int rate, int channels, std::int64_t bitRate) = 0;
    virtual void decodeError() = 0;
    virtual bool identified() const = 0;

    // The audio delivered next is the frame that starts at this byte of the input, counted from
    // where the codec last started afresh (the stream's start, or a join). A codec that cannot
    // tell leaves it to the bytes read so far.
    virtual void frameStarts(std::uint64_t offset) = 0;
    // Interleaved 16-bit stereo at the output rate; waits while the outlet is full.
    virtual void deliver(const std::int16_t *samples, std::size_t frames) = 0;
};

// The codec backends. Each decodes until the stream ends or is stopped and returns the error
// code that explains a stream never identified as audio (ignored otherwise).
int decodeMpeg(DecodeTarget &target);

// FFmpeg handles every other format. It lives in a module loaded on first use, so a process
// playing MP3 never maps FFmpeg and the hundred libraries it pulls in.
extern "C" {
using FfmpegDecodeFunction = int(DecodeTarget &target, const char *contentType);
}

} // namespace bass
