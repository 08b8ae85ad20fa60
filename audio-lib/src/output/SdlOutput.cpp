#include "SdlModule.h"

#include "Bass.h"

#include <SDL2/SDL.h>

namespace bass {
namespace {

// The default device through SDL2. SDL keeps feeding a paused device with silence, which costs
// processor time for nothing, so the device is open only while a stream plays; opening it once
// at start-up proves there is a device to play on.
class SdlOutput final : public Output {
  public:
    SdlOutput(MixRenderFunction *render, void *mixer, int rate)
        : render_(render), mixer_(mixer), rate_(rate) {}

    ~SdlOutput() override {
        close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    bool open() {
        SDL_AudioSpec wanted{};
        wanted.freq = rate_;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        // About 186 ms a period: SDL's PulseAudio backend wakes several times a period, so a
        // long one keeps the cost of playing low; PulseAudio still starts the sound at once.
        wanted.samples = 8192;
        wanted.callback = &SdlOutput::callback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        return device_ != 0;
    }

    void close() {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
            device_ = 0;
        }
    }

    // An SDL device plays silence from its opening, which would sound ahead of the stream.
    int setUse(OutputUse use) override {
        if (use != OutputUse::playing) {
            close();
            return BASS_OK;
        }
        if (device_ == 0 && !open()) {
            return BASS_ERROR_DRIVER;
        }
        SDL_PauseAudioDevice(device_, 0);
        return BASS_OK;
    }

  private:
    static void callback(void *user, Uint8 *stream, int length) {
        auto *self = static_cast<SdlOutput *>(user);
        self->render_(self->mixer_, reinterpret_cast<std::int16_t *>(stream),
                      static_cast<std::size_t>(length) / (2 * sizeof(std::int16_t)));
    }

    MixRenderFunction *const render_;
    void *const mixer_;
    const int rate_;
    SDL_AudioDeviceID device_ = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) Output *
dizodOpenSdlOutput(MixRenderFunction *render, void *mixer, int rate, int &error) {
    // SDL's audio brings up its event system, which would otherwise take over SIGINT and SIGTERM
    // and leave the host program deaf to them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    auto output = std::make_unique<SdlOutput>(render, mixer, rate);
    if (!output->open()) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    output->close();
    return output.release();
}

} // namespace bass
