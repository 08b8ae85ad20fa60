#include "FfmpegModule.h"

#include "LoadModule.h"

namespace bass {

FfmpegDecodeFunction *ffmpegDecoder() {
    // Kept loaded for the life of the process: decoder threads may run its code.
    static auto *const function = reinterpret_cast<FfmpegDecodeFunction *>(
        loadModuleFunction(AUDIO_LIB_FFMPEG_MODULE_NAME, "dizodFfmpegDecode"));
    return function;
}

} // namespace bass
