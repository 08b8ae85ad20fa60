/*
 * Cuts a run of whole frames out of an MP3 stream by stepping from frame to frame from byte 0,
 * adding up their lengths.
 */
#include "Mp3Frames.h"

#include "Mp3FrameLength.h"

namespace timesignal {

Mp3Cut cutMp3Frames(std::string_view stream, int from, int count) {
    Mp3Cut cut;
    std::size_t position = 0;
    std::size_t start = 0;
    for (int frame = 0; frame < from + count; ++frame) {
        if (frame == from) {
            start = position;
        }
        const std::size_t length = mp3frames::frameLength(stream, position);
        // Returning here leaves frames empty, so a cut is complete or absent.
        if (length == 0 || position + length > stream.size()) {
            cut.error = "no whole MPEG-1 Layer III frame " + std::to_string(frame) + " at byte " +
                        std::to_string(position);
            return cut;
        }
        position += length;
    }
    cut.frames = stream.substr(start, position - start);
    return cut;
}

} // namespace timesignal
