// Windows builds carry no FFmpeg: MP3 is the one format, and every other is one the engine does
// not play.
#include "FfmpegModule.h"

#include "Bass.h"

namespace bass {

namespace {

int unsupportedFormat(DecodeTarget &, const char *) {
    return BASS_ERROR_FILEFORM;
}

} // namespace

FfmpegDecodeFunction *ffmpegDecoder() {
    return &unsupportedFormat;
}

} // namespace bass
