#include "Output.h"

#include "Bass.h"

#include <SDL2/SDL.h>

namespace bass {
namespace {

class SdlOutput final : public Output {
  public:
    SdlOutput(Mixer &mixer, int rate) : mixer_(mixer) {
        SDL_AudioSpec wanted{};
        wanted.freq = rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &SdlOutput::callback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    }

    ~SdlOutput() override {
        if (device_ != 0) {
            SDL_CloseAudioDevice(device_);
        }
    }

    SdlOutput(const SdlOutput &) = delete;
    SdlOutput &operator=(const SdlOutput &) = delete;

    bool opened() const { return device_ != 0; }

    void setActive(bool active) override { SDL_PauseAudioDevice(device_, active ? 0 : 1); }

  private:
    static void callback(void *user, Uint8 *stream, int length) {
        auto *self = static_cast<SdlOutput *>(user);
        self->mixer_.render(reinterpret_cast<std::int16_t *>(stream),
                            static_cast<std::size_t>(length) / (2 * sizeof(std::int16_t)));
    }

    Mixer &mixer_;
    SDL_AudioDeviceID device_ = 0;
};

// Keeps SDL's audio subsystem up exactly as long as the device that needs it.
class SdlAudioSession final : public Output {
  public:
    explicit SdlAudioSession(std::unique_ptr<SdlOutput> output) : output_(std::move(output)) {}
    ~SdlAudioSession() override {
        output_.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    SdlAudioSession(const SdlAudioSession &) = delete;
    SdlAudioSession &operator=(const SdlAudioSession &) = delete;

    void setActive(bool active) override { output_->setActive(active); }

  private:
    std::unique_ptr<SdlOutput> output_;
};

} // namespace

std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    auto output = std::make_unique<SdlOutput>(mixer, rate);
    if (!output->opened()) {
        output.reset();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    return std::make_unique<SdlAudioSession>(std::move(output));
}

} // namespace bass
