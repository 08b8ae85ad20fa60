#include "SdlModule.h"

#include "Bass.h"
#include "LoadModule.h"

#include <dlfcn.h>

#include <mutex>

namespace bass {

std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error) {
    static std::once_flag once;
    static SdlOutputFunction *open = nullptr;
    std::call_once(once, [] {
        if (void *module = loadModule(AUDIO_LIB_SDL_MODULE_NAME)) {
            open = reinterpret_cast<SdlOutputFunction *>(dlsym(module, "dizodOpenSdlOutput"));
        }
    });
    if (open == nullptr) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    const auto render = [](void *mix, std::int16_t *out, std::size_t frames) {
        static_cast<Mixer *>(mix)->render(out, frames);
    };
    return std::unique_ptr<Output>(open(render, &mixer, rate, error));
}

} // namespace bass
