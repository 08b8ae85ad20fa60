#pragma once

#include "Bass.h"
#include "Config.h"
#include "Stream.h"
#include "SyncDispatcher.h"
#include "WarmConnections.h"
#include "net/AddressMemory.h"
#include "output/Mixer.h"
#include "output/Output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace bass {

// The engine behind the C API: the output, the streams by handle and the sync thread. Every
// function returns an error code (Bass.h) and leaves results in out-parameters.
//
// Threads and locks. Four kinds of thread run here: the callers' threads (any thread of the
// program, through Api.cpp); each stream's download thread (libcurl, DOWNLOADPROC) and decoder
// thread; the one sync thread (SYNCPROC); and the output's thread, whose sound callback renders the
// mixer. The locks, outermost first: Engine::outputMutex_ serialises the device's open and close;
// no other engine lock is held when it is taken, and under it Mixer's and then mutex_ are taken
// for a moment, one at a time, to see whether streams play or are on their way, and then the
// device's own lock (output/Output.h): the PulseAudio main loop's, SilentOutput's or
// WasapiOutput's mutex, held while the device is set up and waited for, within a bound
// (PulseAudio's thread also holds its lock while it renders the mixer; WasapiOutput's thread
// renders without its mutex). A volume change takes the device's lock with no engine lock
// held. Under a device's lock no engine lock is waited for: the sound callback only tries
// Mixer's (and a PcmOutlet's under it, below), and the news that the device takes sound or not
// takes only SyncDispatcher's, to post it. Engine::mutex_
// guards the handle table, the pending creates and the output's pointer, and may be held while
// taking Stream::mutex_, ByteBuffer's, PcmOutlet's, Mixer's or SyncDispatcher's, briefly and one
// at a time. Stream::mutex_ (phase, tags, syncs), ByteBuffer's, SyncDispatcher's, PcmOutlet's (its
// producer's wait), Decoder's (its wait to play) and Config's are leaves: nothing else is taken
// while one is held. Mixer's is held only
// while taking a PcmOutlet's, which the sound callback takes for a moment to wake a waiting
// decoder; the callback only tries Mixer's, playing silence rather than wait. The playback layer's
// own lock is never held across a call into the engine. WarmConnections' lock is a leaf too (its
// thread takes it in its libcurl callback, never across a libcurl call otherwise, and the download
// threads take it to hand a connection over). AddressMemory's lock is a leaf too, held
// while its file is read or written, on download threads (and by BASS_Free once every stream has
// ended). Never under mutex_ or a stream's or hand-off's lock: opening or closing the device
// (BASS_Init alone tries it once under mutex_, before any stream exists; later it happens under
// outputMutex_, which is there for it, with the join of the device's thread), joining a stream's
// or the sync thread, network work and name lookups, and the program's callbacks: DOWNLOADPROC and
// SYNCPROC run with no engine lock held, so they may call back into the engine; only the frees that
// would join the calling thread (BASS_Free from either, or DOWNLOADPROC's own stream) are refused.
class Engine {
  public:
    static Engine &instance();

    Config &config() { return config_; }

    int init(int device, std::uint32_t rate);
    int free();

    int createStream(const char *url, std::uint32_t offset, DOWNLOADPROC *proc, void *user,
                     std::uint32_t &handle);
    void abortCreates();
    // BASS_StreamPreconnectURL and BASS_StreamDropPreconnects.
    int preconnect(const char *url);
    void dropPreconnects() { warm_.drop(); }
    int freeStream(std::uint32_t handle);
    int play(std::uint32_t handle);
    // BASS_SetVolume: heard at once where the device applies it, else through the mix.
    void setVolume(float volume);
    int setSync(std::uint32_t handle, std::uint32_t type, SYNCPROC *proc, void *user,
                std::uint32_t &sync);
    int find(std::uint32_t handle, std::shared_ptr<Stream> &stream) const;

  private:
    Engine() = default;

    // An address a create or a preconnect may be given, copied into `address`.
    int checkAddress(const char *url, std::string &address) const;
    // With mutex_ held.
    int findLocked(std::uint32_t handle, std::shared_ptr<Stream> &stream) const;
    // Tells the device whether anything plays or is on its way; BASS_ERROR_DRIVER when it cannot
    // start playing. Opening and closing a device can take a good part of a second, so it never
    // happens under mutex_: a call that only needs the handle table never waits for a device.
    int matchOutputToStreams(const std::shared_ptr<Output> &output);
    // From the output's thread: the device stopped or started taking the mix (Output.h).
    void soundTaken(bool taken);
    // Run at exit for a program that ends without BASS_Free.
    static void releaseAtExit();

    Config config_;
    Mixer mixer_;
    SyncDispatcher syncs_;
    // For the engine's run, from BASS_Init to BASS_Free.
    net::AddressMemory addresses_;
    WarmConnections warm_;

    mutable std::mutex mutex_;
    std::condition_variable pendingChanged_;
    bool initialised_ = false;
    int outputRate_ = 44100;
    std::shared_ptr<Output> output_;
    // Never taken under mutex_; mutex_ may be taken under it.
    std::mutex outputMutex_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams_;
    std::vector<std::shared_ptr<Stream>> pending_;
    std::uint32_t nextHandle_ = 0x10000;
    std::uint32_t nextSync_ = 1;
    // Counts the output's changes between taking sound and not, so that a notice of silence
    // that the sound's return has overtaken is dropped.
    std::atomic<std::uint64_t> soundChanges_{0};
};

} // namespace bass
