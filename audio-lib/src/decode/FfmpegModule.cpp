#include "FfmpegModule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>

namespace bass {

namespace {

// Where the build put the module, then where an installed program finds it beside itself.
std::string installedModulePath() {
    char executable[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(executable, static_cast<std::size_t>(length));
    path.erase(path.rfind('/') + 1);
    return path + "../" AUDIO_LIB_MODULE_INSTALL_DIR "/" AUDIO_LIB_FFMPEG_MODULE_NAME;
}

} // namespace

FfmpegDecodeFunction *ffmpegDecoder() {
    static std::once_flag once;
    static FfmpegDecodeFunction *function = nullptr;
    std::call_once(once, [] {
        for (const std::string &path :
             {std::string(AUDIO_LIB_FFMPEG_MODULE_PATH), installedModulePath()}) {
            // Kept loaded for the life of the process: decoder threads may run its code.
            if (void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                function =
                    reinterpret_cast<FfmpegDecodeFunction *>(dlsym(module, "dizodFfmpegDecode"));
                return;
            }
        }
    });
    return function;
}

} // namespace bass
