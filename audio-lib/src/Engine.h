#pragma once

#include "Bass.h"
#include "Config.h"
#include "Lock.h"
#include "Stream.h"
#include "SyncDispatcher.h"
#include "WarmConnections.h"
#include "net/AddressMemory.h"
#include "output/Mixer.h"
#include "output/Output.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace bass {

// The engine behind the C API: the output, the streams by handle and the sync thread. Every
// function returns an error code (Bass.h) and leaves results in out-parameters.
//
// Threads and locks. The threads: caller, any thread of the program (through Api.cpp); a stream's
// download thread (libcurl, DOWNLOADPROC) and its decoder thread; sync, the one thread that runs
// SYNCPROC; output, the device's thread, whose sound callback renders the mixer; warm,
// WarmConnections' thread. The locks, outermost first; one is taken under another only where the
// other's row names it, and nothing under a leaf:
//
// lock             | guards            | threads          | held while taking   | never held across
// -----------------+-------------------+------------------+---------------------+------------------
// outputMutex_     | the device's use, | caller,          | Mixer's, then       | -
//                  | delay and end     | download,        | mutex_, a moment    |
//                  |                   | decoder          | each; the device's  |
// the device's (1) | the device's      | caller,          | only tries Mixer's; | a wait for an
//                  | set-up            | download,        | SyncDispatcher's,   | engine lock
//                  |                   | decoder, output  | to post news        |
// mutex_           | the handle table, | caller, sync,    | one at a time,      | slow work (2)
//                  | the pending       | download,        | briefly: Stream's,  |
//                  | creates, the      | decoder          | ByteBuffer's,       |
//                  | output's pointer  |                  | PcmOutlet's,        |
//                  |                   |                  | Mixer's,            |
//                  |                   |                  | SyncDispatcher's,   |
//                  |                   |                  | WarmConnections'    |
// Mixer's          | the playing       | caller, sync;    | a PcmOutlet's       | -
//                  | outlets, the mix  | output only      |                     |
//                  |                   | tries it         |                     |
// PcmOutlet's      | its producer's    | decoder, caller; | leaf                | slow work
//                  | wait              | output, a        |                     |
//                  |                   | moment, to wake  |                     |
//                  |                   | it               |                     |
// Stream::mutex_   | phase, tags,      | caller,          | leaf                | slow work
//                  | syncs             | download,        |                     |
//                  |                   | decoder, sync    |                     |
// ByteBuffer's     | the downloaded    | download,        | leaf                | slow work, the
//                  | bytes             | decoder, caller  |                     | output's delay
// SyncDispatcher's | its events and    | any              | leaf                | its callbacks
//                  | tasks             |                  |                     |
// Decoder's        | its wait to play  | decoder, caller  | leaf                | -
// Config's         | the proxy, the    | any              | leaf                | -
//                  | address file      |                  |                     |
// WarmConnections' | its intents and   | warm, download,  | AddressMemory's     | a libcurl call
//                  | connections       | caller           |                     | (its callback
//                  |                   |                  |                     | takes it)
// AddressMemory's  | the addresses     | download, warm,  | leaf                | -
//                  | playlists named,  | caller           |                     |
//                  | their file        |                  |                     |
//
// (1) The PulseAudio main loop's lock, or SilentOutput's, SdlOutput's or WasapiOutput's mutex
// (output/Output.h), held while the device is set up and waited for, within a bound. PulseAudio's
// thread renders the mixer under it, and SdlOutput's watcher does while the device is gone;
// WasapiOutput's thread renders without it. A volume change takes it with no engine lock held.
// (2) Slow work: opening or closing the device (BASS_Init alone does it under mutex_, once, before
// any stream exists; later outputMutex_ is there for it, with the join of the device's thread),
// joining a stream's or the sync thread, network work and name lookups.
// No engine lock is held across the program's callbacks (DOWNLOADPROC, SYNCPROC), nor the playback
// layer's own across a call into the engine, so a callback may call into the engine; only the
// frees that would join the calling thread (BASS_Free from either, or DOWNLOADPROC's own stream)
// are refused. GUARDED_BY, REQUIRES and EXCLUDES (ThreadSafety.h) state the guards where the code
// can, and the thread-safety preset's build checks them.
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
    int findLocked(std::uint32_t handle, std::shared_ptr<Stream> &stream) const REQUIRES(mutex_);
    // Tells the device whether anything plays or is on its way; BASS_ERROR_DRIVER when it cannot
    // start playing. Opening and closing a device can take a good part of a second, so it never
    // happens under mutex_: a call that only needs the handle table never waits for a device.
    int matchOutputToStreams(const std::shared_ptr<Output> &output) EXCLUDES(mutex_, outputMutex_);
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

    mutable Mutex mutex_;
    Condition pendingChanged_;
    bool initialised_ GUARDED_BY(mutex_) = false;
    int outputRate_ GUARDED_BY(mutex_) = 44100;
    std::shared_ptr<Output> output_ GUARDED_BY(mutex_);
    // Never taken under mutex_; mutex_ may be taken under it.
    Mutex outputMutex_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<Stream>> pending_ GUARDED_BY(mutex_);
    std::uint32_t nextHandle_ GUARDED_BY(mutex_) = 0x10000;
    std::uint32_t nextSync_ GUARDED_BY(mutex_) = 1;
    // Counts the output's changes between taking sound and not, so that a notice of silence
    // that the sound's return has overtaken is dropped.
    std::atomic<std::uint64_t> soundChanges_{0};
};

} // namespace bass
