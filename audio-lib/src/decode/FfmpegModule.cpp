#include "FfmpegModule.h"

#include <dlfcn.h>

#include <mutex>

namespace bass {

FfmpegDecodeFunction *ffmpegDecoder() {
    static std::once_flag once;
    static FfmpegDecodeFunction *function = nullptr;
    std::call_once(once, [] {
        // By file name alone: the dynamic loader looks in the program's run path, which names the
        // build tree for programs run there and the installed program's own library folder once
        // installed, never a folder that someone else could write to. Kept loaded for the life of
        // the process: decoder threads may run its code.
        if (void *module = dlopen(AUDIO_LIB_FFMPEG_MODULE_NAME, RTLD_NOW | RTLD_LOCAL)) {
            function = reinterpret_cast<FfmpegDecodeFunction *>(dlsym(module, "dizodFfmpegDecode"));
        }
    });
    return function;
}

} // namespace bass
