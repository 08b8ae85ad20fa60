/*
 * Opens the SDL output through a function looked up in its module, and takes ownership of the
 * object that comes back.
 */
#include "SdlModule.h"

#include "Bass.h"
#include "LoadModule.h"

namespace bass {

std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error) {
    // Looked up on the first call only; a failure is kept as well.
    static auto *const open = reinterpret_cast<SdlOutputFunction *>(
        loadModuleFunction(AUDIO_LIB_SDL_MODULE_NAME, "dizodOpenSdlOutput"));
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
