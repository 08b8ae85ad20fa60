#include "Engine.h"

#include "ErrorFromException.h"
#include "LastError.h"
#include "net/AnswerReader.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

namespace bass {

namespace {

constexpr std::size_t maxUrlLength = 8 * 1024;
// Pending creates end within milliseconds of their abort; the bound only guards against a fault.
constexpr auto pendingWait = std::chrono::seconds(30);
constexpr auto firstAudioBound = std::chrono::milliseconds(50);
// How long the output may take no sound before the streams' device syncs hear of it: a device
// replaced or a server restarted within it goes unremarked.
constexpr auto unheardNotice = std::chrono::seconds(1);

void initLibrariesOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Handles are never 0 and not reused soon, so a stale handle fails instead of hitting another
// stream.
std::uint32_t nextNonZero(std::uint32_t &counter) {
    if (++counter == 0) {
        counter = 1;
    }
    return counter;
}

} // namespace

Engine &Engine::instance() {
    // Never destroyed: a program may end (exit() from any thread, or a return from main) while
    // the engine's threads still run, and they must not meet a destroyed engine.
    static Engine *const engine = new Engine;
    return *engine;
}

void Engine::releaseAtExit() {
    // On one of the engine's own threads nothing can be joined; they end with the process.
    if (!onEngineThread()) {
        instance().free();
    }
}

int Engine::init(int device, std::uint32_t rate) {
    if (device < -1 || device > 1) {
        return BASS_ERROR_DEVICE;
    }
    if (rate < 8000 || rate > 192000) {
        return BASS_ERROR_ILLPARAM;
    }
    initLibrariesOnce();
    Lock lock(mutex_);
    if (initialised_) {
        return BASS_ERROR_ALREADY;
    }
    int error = BASS_OK;
    output_ = openOutput(device, mixer_, static_cast<int>(rate), error);
    if (!output_) {
        return error;
    }
    mixer_.setVolumeAtDevice(output_->appliesVolume());
    output_->setSoundListener([this](bool taken) { soundTaken(taken); });
    outputRate_ = static_cast<int>(rate);
    syncs_.start();
    initialised_ = true;
    // Registered after libcurl's set-up, so it runs before the exit handlers of the libraries
    // the engine's threads use.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&Engine::releaseAtExit); });
    return BASS_OK;
}

int Engine::free() {
    if (onEngineThread()) {
        return BASS_ERROR_ILLPARAM;
    }
    std::unordered_map<std::uint32_t, std::shared_ptr<Stream>> streams;
    std::shared_ptr<Output> output;
    {
        Lock lock(mutex_);
        if (!initialised_) {
            return BASS_ERROR_INIT;
        }
        initialised_ = false;
        streams.swap(streams_);
        for (const auto &stream : pending_) {
            stream->abortOpen();
        }
        output = std::move(output_);
    }
    // The sound stops here; a play() that raced with this call finds the mixer empty.
    mixer_.clear();
    matchOutputToStreams(output);
    for (auto &[handle, stream] : streams) {
        stream->close();
    }
    streams.clear();
    {
        Lock lock(mutex_);
        pendingChanged_.wait_for(lock, pendingWait,
                                 [this]() REQUIRES(mutex_) { return pending_.empty(); });
    }
    syncs_.stop();
    warm_.stop();
    addresses_.clear();
    Lock lock(outputMutex_);
    output.reset();
    return BASS_OK;
}

int Engine::checkAddress(const char *url, std::string &address) const {
    if (url == nullptr) {
        return BASS_ERROR_ILLPARAM;
    }
    const std::size_t length = strnlen(url, maxUrlLength + 1);
    if (length > maxUrlLength) {
        return BASS_ERROR_ILLPARAM;
    }
    address.assign(url, length);
    const int refused = net::AnswerReader::addressError(address);
    Lock lock(mutex_);
    return !initialised_ ? BASS_ERROR_INIT : refused;
}

int Engine::createStream(const char *url, std::uint32_t offset, DOWNLOADPROC *proc, void *user,
                         std::uint32_t &handle) {
    if (offset != 0) {
        return BASS_ERROR_ILLPARAM;
    }
    std::string address;
    if (const int error = checkAddress(url, address); error != BASS_OK) {
        return error;
    }

    StreamParams params;
    params.download.url = address;
    params.download.followPlaylist = config_.followPlaylists();
    params.download.timeout = std::chrono::milliseconds(config_.timeoutMs());
    params.download.proxy = config_.proxy();
    params.download.addresses = &addresses_;
    params.download.addressFile = config_.addressFile();
    params.download.warm = &warm_;
    params.prebufPercent = config_.prebufPercent();
    params.bufferMs = config_.bufferMs();
    params.download.bufferLength = std::chrono::milliseconds(config_.bufferMs());
    params.downloadProc = proc;
    params.downloadUser = user;
    params.outputDelay = [this] {
        Lock outputLock(outputMutex_);
        std::shared_ptr<Output> output;
        {
            Lock lock(mutex_);
            output = output_;
        }
        return output ? output->delay() : std::chrono::nanoseconds(0);
    };

    std::shared_ptr<Stream> stream;
    std::shared_ptr<Output> output;
    std::uint32_t newHandle = 0;
    {
        Lock lock(mutex_);
        if (!initialised_) {
            return BASS_ERROR_INIT;
        }
        newHandle = nextNonZero(nextHandle_);
        params.handle = newHandle;
        params.outputRate = outputRate_;
        stream = std::make_shared<Stream>(std::move(params), syncs_);
        pending_.push_back(stream);
        output = output_;
    }
    matchOutputToStreams(output);

    int error = BASS_OK;
    try {
        error = stream->open();
    } catch (...) {
        // Its threads could not start; it still leaves the pending list below.
        error = errorFromException();
    }
    {
        Lock lock(mutex_);
        if (error == BASS_OK && initialised_) {
            std::erase(pending_, stream);
            streams_.emplace(newHandle, stream);
            handle = newHandle;
            return BASS_OK;
        }
    }
    // Closed while still pending, so that free() waits until its threads have ended.
    stream->close();
    {
        Lock lock(mutex_);
        std::erase(pending_, stream);
        // Null once BASS_Free has taken the device, which it then closes itself.
        output = output_;
    }
    pendingChanged_.notify_all();
    matchOutputToStreams(output);
    return error == BASS_OK ? BASS_ERROR_ABORTED : error;
}

int Engine::preconnect(const char *url) {
    WarmConnections::Intent intent;
    if (const int error = checkAddress(url, intent.url); error != BASS_OK) {
        return error;
    }
    intent.followPlaylist = config_.followPlaylists();
    intent.addresses = &addresses_;
    intent.addressFile = config_.addressFile();
    intent.proxy = config_.proxy();
    intent.timeout = std::chrono::milliseconds(config_.timeoutMs());
    // Under the lock, so that no connection is opened after BASS_Free has closed them.
    Lock lock(mutex_);
    if (!initialised_) {
        return BASS_ERROR_INIT;
    }
    warm_.open(std::move(intent));
    return BASS_OK;
}

void Engine::abortCreates() {
    Lock lock(mutex_);
    for (const auto &stream : pending_) {
        stream->abortOpen();
    }
}

int Engine::freeStream(std::uint32_t handle) {
    std::shared_ptr<Stream> stream;
    std::shared_ptr<Output> output;
    {
        Lock lock(mutex_);
        if (const int error = findLocked(handle, stream); error != BASS_OK) {
            return error;
        }
        if (stream->onOwnThread()) {
            return BASS_ERROR_ILLPARAM;
        }
        streams_.erase(handle);
        output = output_;
    }
    mixer_.remove(stream->outlet().get());
    matchOutputToStreams(output);
    stream->close();
    return BASS_OK;
}

int Engine::play(std::uint32_t handle) {
    std::shared_ptr<Stream> stream;
    if (const int error = find(handle, stream); error != BASS_OK) {
        return error;
    }
    // A stream has decoded no more than its format until now: the device's first request would
    // take silence. Decoding its first periods takes a millisecond or two.
    stream->decodeFirstPeriods(firstAudioBound);
    std::shared_ptr<Output> output;
    {
        Lock lock(mutex_);
        if (const int error = findLocked(handle, stream); error != BASS_OK) {
            return error;
        }
        mixer_.add(stream->outlet());
        stream->startedPlaying();
        output = output_;
    }
    if (const int error = matchOutputToStreams(output); error != BASS_OK) {
        // Left ready to play: a later play tries the device again.
        mixer_.remove(stream->outlet().get());
        matchOutputToStreams(output);
        return error;
    }
    return BASS_OK;
}

void Engine::setVolume(float volume) {
    Mixer::setVolume(volume);
    std::shared_ptr<Output> output;
    {
        Lock lock(mutex_);
        output = output_;
    }
    if (output) {
        output->volumeChanged();
    }
}

int Engine::matchOutputToStreams(const std::shared_ptr<Output> &output) {
    // Whoever comes last sees the streams as they finally are, so racing calls cannot leave a
    // playing stream on a closed device or an empty mixer on an open one.
    Lock lock(outputMutex_);
    if (!output) {
        return BASS_OK;
    }
    OutputUse use = OutputUse::playing;
    if (mixer_.empty()) {
        Lock tableLock(mutex_);
        use = initialised_ && !(pending_.empty() && streams_.empty()) ? OutputUse::expected
                                                                      : OutputUse::idle;
    }
    return output->setUse(use);
}

void Engine::soundTaken(bool taken) {
    const std::uint64_t change = ++soundChanges_;
    // A device replaced within the second is no news; one that is back always is.
    const auto due = std::chrono::steady_clock::now() +
                     (taken ? std::chrono::steady_clock::duration::zero() : unheardNotice);
    syncs_.postAt(0, due, [this, taken, change] {
        if (!taken && change != soundChanges_) {
            return;
        }
        std::vector<std::shared_ptr<Stream>> streams;
        {
            Lock lock(mutex_);
            for (const auto &[handle, stream] : streams_) {
                if (taken || mixer_.plays(stream->outlet().get())) {
                    streams.push_back(stream);
                }
            }
        }
        for (const auto &stream : streams) {
            stream->outputHeard(taken);
        }
    });
}

int Engine::setSync(std::uint32_t handle, std::uint32_t type, SYNCPROC *proc, void *user,
                    std::uint32_t &sync) {
    std::shared_ptr<Stream> stream;
    if (const int error = find(handle, stream); error != BASS_OK) {
        return error;
    }
    if ((type != BASS_SYNC_META && type != BASS_SYNC_DEV_FAIL) || proc == nullptr) {
        return BASS_ERROR_ILLPARAM;
    }
    {
        Lock lock(mutex_);
        sync = nextNonZero(nextSync_);
    }
    stream->addSync(type, sync, proc, user);
    return BASS_OK;
}

int Engine::find(std::uint32_t handle, std::shared_ptr<Stream> &stream) const {
    Lock lock(mutex_);
    return findLocked(handle, stream);
}

int Engine::findLocked(std::uint32_t handle, std::shared_ptr<Stream> &stream) const {
    if (!initialised_) {
        return BASS_ERROR_INIT;
    }
    const auto found = streams_.find(handle);
    if (found == streams_.end()) {
        return BASS_ERROR_HANDLE;
    }
    stream = found->second;
    return BASS_OK;
}

} // namespace bass
