#include "SdlModule.h"

#include "Bass.h"
#include "Lock.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bass {
namespace {

using Clock = std::chrono::steady_clock;

// While a stream plays, how often the device is looked at; while it is gone, how often the mix
// due meanwhile is taken, and how often the device is sought again.
constexpr auto watchInterval = std::chrono::milliseconds(250);
constexpr auto drainInterval = std::chrono::milliseconds(50);
constexpr auto reopenInterval = std::chrono::milliseconds(500);
constexpr std::size_t fadeInFrames = 256;
constexpr std::size_t drainPeriodFrames = 4096;

// The default device through SDL2. SDL keeps feeding a paused device with silence, which costs
// processor time for nothing, so the device is open only while a stream plays; opening it once
// at start-up proves there is a device to play on. SDL stops a device that went away (its sound
// server ended, say) and tells only through the device's status, so a thread looks at it while a
// stream plays; while it is gone the thread takes the mix as the device would have played it,
// so that the streams stay at live, and opens the device again until it plays, the sound coming
// back faded in.
class SdlOutput final : public Output {
  public:
    SdlOutput(MixRenderFunction *render, void *mixer, int rate)
        : render_(render), mixer_(mixer), rate_(rate) {}

    ~SdlOutput() override {
        stopWatching();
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
            stopWatching();
            close();
            return BASS_OK;
        }
        Lock lock(mutex_);
        if (device_ == 0 && !open()) {
            return BASS_ERROR_DRIVER;
        }
        SDL_PauseAudioDevice(device_, 0);
        if (!watcher_.joinable()) {
            stop_ = false;
            watcher_ = std::thread([this] { watch(); });
        }
        return BASS_OK;
    }

  private:
    static void callback(void *user, Uint8 *stream, int length) {
        auto *self = static_cast<SdlOutput *>(user);
        const auto frames = static_cast<std::size_t>(length) / (2 * sizeof(std::int16_t));
        auto *samples = reinterpret_cast<std::int16_t *>(stream);
        self->render_(self->mixer_, samples, frames);
        for (std::size_t i = 0; i < frames && self->fadeInLeft_ > 0; ++i, --self->fadeInLeft_) {
            const auto gain = static_cast<std::int32_t>(fadeInFrames - self->fadeInLeft_);
            for (std::size_t channel = 0; channel < 2; ++channel) {
                samples[2 * i + channel] = static_cast<std::int16_t>(
                    samples[2 * i + channel] * gain / static_cast<std::int32_t>(fadeInFrames));
            }
        }
    }

    void stopWatching() {
        {
            Lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }

    void watch() {
        Lock lock(mutex_);
        Clock::time_point drainedUntil;
        Clock::time_point lastAttempt;
        while (!changed_.wait_for(lock, device_ != 0 ? watchInterval : drainInterval,
                                  [this]() REQUIRES(mutex_) { return stop_; })) {
            const auto now = Clock::now();
            if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
                close();
                soundTaken(false);
                drainedUntil = now;
                lastAttempt = now;
            }
            if (device_ != 0) {
                continue;
            }
            drain(drainedUntil, now);
            if (now - lastAttempt >= reopenInterval) {
                lastAttempt = now;
                // Paused until told otherwise: the fade is set before it plays.
                if (open()) {
                    fadeInLeft_ = fadeInFrames;
                    SDL_PauseAudioDevice(device_, 0);
                    soundTaken(true);
                }
            }
        }
    }

    // The mix the device would have played since `from`, dropped.
    void drain(Clock::time_point &from, Clock::time_point now) {
        auto frames =
            static_cast<std::size_t>(std::chrono::duration<double>(now - from).count() * rate_);
        from += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(frames) / rate_));
        dropped_.resize(2 * drainPeriodFrames);
        while (frames > 0) {
            const std::size_t period = std::min(frames, drainPeriodFrames);
            render_(mixer_, dropped_.data(), period);
            frames -= period;
        }
    }

    MixRenderFunction *const render_;
    void *const mixer_;
    const int rate_;
    // The device, and the watcher's state, under mutex_ once the watcher runs.
    Mutex mutex_;
    Condition changed_;
    SDL_AudioDeviceID device_ = 0;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread watcher_;
    // Set while the device is paused, then the sound callback's alone.
    std::size_t fadeInLeft_ = 0;
    std::vector<std::int16_t> dropped_;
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
