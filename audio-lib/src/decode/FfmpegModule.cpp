#include "FfmpegModule.h"

#include "LoadModule.h"

#include <dlfcn.h>

#include <mutex>

namespace bass {

FfmpegDecodeFunction *ffmpegDecoder() {
    static std::once_flag once;
    static FfmpegDecodeFunction *function = nullptr;
    std::call_once(once, [] {
        // Kept loaded for the life of the process: decoder threads may run its code.
        if (void *module = loadModule(AUDIO_LIB_FFMPEG_MODULE_NAME)) {
            function = reinterpret_cast<FfmpegDecodeFunction *>(dlsym(module, "dizodFfmpegDecode"));
        }
    });
    return function;
}

} // namespace bass
