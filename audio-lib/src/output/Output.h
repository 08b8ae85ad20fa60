#pragma once

#include "Mixer.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace bass {

// The audio an output holds ahead of the sound card. A stream starts on the short length: the
// device starts playing once it holds that much, and a stream decodes that much as it starts to
// play, in a millisecond or two. Once playing, the outlet grows to the long length, which the
// device asks for from the start and is given as the decoder delivers it; from then on the
// device asks for a half of it at a time, a few times a second. An output takes at most half of
// its length at once and the outlet's decoder refills it once it is half empty, so a take never
// finds it short, which would put silence in the sound.
inline constexpr std::size_t outputStartFrames = 8192;
inline constexpr std::size_t outputBufferFrames = 32768;

// What the engine's streams need of the device.
enum class OutputUse {
    idle,
    // A stream is being opened, or waits to be played: a device that takes a while to start may
    // get ready now, without playing anything, so that its start overlaps the network.
    expected,
    playing,
};

// A sound device that pulls the mix. It runs only while a stream plays, so an idle engine
// costs no processor time.
//
// Locks. The engine calls setUse with Engine::outputMutex_ held and no other engine lock, from
// one thread at a time; volumeChanged with no engine lock held, from any thread, at any time,
// also during setUse; the destructor once neither runs, with outputMutex_ held or no engine lock
// at all (by volumeChanged's caller when BASS_Free has let go of the device). Each may take the
// output's own lock (the PulseAudio main loop's, or SilentOutput's, SdlOutput's or WasapiOutput's
// mutex) and wait under it for the device, with a bound, but no engine lock. The output's sound
// callback, on its own thread, may hold the output's lock (PulseAudio's main loop calls it with
// its lock held; WasapiOutput's thread takes its mutex only to read the wish and post its answer,
// and renders without it; SdlOutput's watcher renders under its mutex while the device is gone)
// and may call only Mixer's render and available, which only try the mixer's lock and never wait
// for it.
class Output {
  public:
    virtual ~Output() = default;
    // BASS_OK, or BASS_ERROR_DRIVER when the device cannot start playing (the sound server is
    // gone or refuses the stream); the other uses always succeed.
    virtual int setUse(OutputUse use) = 0;
    // True when the device applies Mixer::volume() itself, at once, so the mixer leaves the
    // sound as it is; otherwise the mixer applies it and a change is heard once the device has
    // played what it holds.
    virtual bool appliesVolume() const { return false; }
    // Mixer::volume() has changed.
    virtual void volumeChanged() {}
    // How long the sound the device was last given waits in it before it is heard; 0 when it
    // cannot tell. Called like setUse, from a stream's decoder thread too, once per title.
    virtual std::chrono::nanoseconds delay() { return std::chrono::nanoseconds(0); }

    // Told, on the output's own thread and maybe under its lock (so it may take no engine lock
    // but SyncDispatcher's), when the device stops taking the mix while a stream plays (false)
    // and when it takes it again (true). Set once, before any stream plays.
    void setSoundListener(std::function<void(bool taken)> listener) {
        soundListener_ = std::move(listener);
    }

  protected:
    void soundTaken(bool taken) const {
        if (soundListener_) {
            soundListener_(taken);
        }
    }

  private:
    std::function<void(bool)> soundListener_;
};

// The output for BASS_Init's device, chosen in OutputChoice.cpp: device 0 is the no-sound
// device; any other is the default device, on Linux through libpulse when a PulseAudio server
// (or PipeWire's) answers and has a sink, otherwise, or when SDL_AUDIODRIVER names a driver,
// through SDL2; on Windows through WASAPI. nullptr and an error code when it cannot be opened.
std::unique_ptr<Output> openOutput(int device, Mixer &mixer, int rate, int &error);

// The outputs, each nullptr and an error code when it cannot be opened.
#ifdef _WIN32
// The default endpoint through WASAPI.
std::unique_ptr<Output> openWasapiOutput(Mixer &mixer, int rate, int &error);
#else
// The default device through libpulse; BASS_ERROR_DRIVER when no server answers or it has no sink.
std::unique_ptr<Output> openPulseOutput(Mixer &mixer, int rate, int &error);
// The default device through SDL2, from the engine's SDL module; BASS_ERROR_DRIVER also when the
// module cannot be loaded.
std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error);
#endif
// The no-sound device: consumes the mix in real time; it always opens.
std::unique_ptr<Output> openSilentOutput(Mixer &mixer, int rate, int &error);

} // namespace bass
