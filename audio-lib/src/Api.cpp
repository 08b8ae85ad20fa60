// The C API: checks arguments, keeps the calling thread's last error and makes sure no C++
// exception leaves the engine.
#include "Bass.h"

#include "Engine.h"
#include "ErrorFromException.h"
#include "LastError.h"
#include "output/Mixer.h"

#include <cmath>

namespace {

using bass::Engine;
using bass::setLastError;

// The all-ones value that callers see on failure; filePosition also gives it for a mode it does
// not know.
constexpr std::uint64_t positionError = UINT64_MAX;

// Runs body, which returns an error code; turns exceptions into codes. True on success.
template <typename Body> bool guarded(Body &&body) noexcept {
    int error = BASS_ERROR_UNKNOWN;
    try {
        error = body();
    } catch (...) {
        // Must run inside the handler, since it takes no argument and can only look at the
        // exception in flight. Nothing may escape from here: the function is noexcept, so an
        // escaping exception would end the process.
        error = bass::errorFromException();
    }
    // Set on success too, so BASS_OK replaces an earlier failure's code: a caller must read the
    // code before its next guarded call on the same thread.
    setLastError(error);
    // The int functions return this bool as 1 or 0. BASS_SetVolume with NaN, for example, has a
    // body that returns 20: the last error becomes 20 and the caller gets 0.
    return error == BASS_OK;
}

} // namespace

extern "C" {

uint32_t BASS_GetVersion(void) {
    // 0x204 shifted by 16 gives 0x02040000. Not run through guarded, which would overwrite the
    // last error.
    return static_cast<std::uint32_t>(BASSVERSION) << 16;
}

int BASS_Init(int device, uint32_t freq, uint32_t flags, void *win, const void *clsid) {
    (void)flags;
    (void)win;
    (void)clsid;
    return guarded([&] { return Engine::instance().init(device, freq); });
}

int BASS_SetConfig(uint32_t option, uint32_t value) {
    return guarded([&] {
        return Engine::instance().config().set(option, value) ? BASS_OK : BASS_ERROR_ILLPARAM;
    });
}

int BASS_SetConfigPtr(uint32_t option, const void *value) {
    return guarded([&] {
        bass::Config &config = Engine::instance().config();
        const auto *text = static_cast<const char *>(value);
        // The option decides how the untyped pointer is read; both options here take text, and
        // null is passed on as a valid value. Another option leaves the configuration untouched.
        const bool set = option == BASS_CONFIG_NET_PROXY          ? config.setProxy(text)
                         : option == BASS_CONFIG_NET_ADDRESS_FILE ? config.setAddressFile(text)
                                                                  : false;
        return set ? BASS_OK : BASS_ERROR_ILLPARAM;
    });
}

int BASS_Free(void) {
    return guarded([] { return Engine::instance().free(); });
}

int BASS_ErrorGetCode(void) {
    // Read directly: guarded would replace the very code asked for with BASS_OK.
    return bass::lastError();
}

uint32_t BASS_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags, DOWNLOADPROC *proc,
                              void *user) {
    (void)flags;
    std::uint32_t handle = 0;
    // handle is read only after guarded has succeeded, so a value stored before a later failure
    // never reaches the caller.
    return guarded([&] { return Engine::instance().createStream(url, offset, proc, user, handle); })
               ? handle
               : 0;
}

int BASS_StreamAbortCreate(void) {
    return guarded([] {
        Engine::instance().abortCreates();
        return BASS_OK;
    });
}

int BASS_StreamPreconnectURL(const char *url) {
    return guarded([&] { return Engine::instance().preconnect(url); });
}

int BASS_StreamDropPreconnects(void) {
    return guarded([] {
        Engine::instance().dropPreconnects();
        return BASS_OK;
    });
}

int BASS_StreamFree(uint32_t handle) {
    return guarded([&] { return Engine::instance().freeStream(handle); });
}

uint64_t BASS_StreamGetFilePosition(uint32_t handle, uint32_t mode) {
    // Preset to the failure value, so a failed lookup or an exception needs no handling of its
    // own.
    std::uint64_t position = positionError;
    guarded([&] {
        // Holding a share keeps the stream object alive during the call, even if another thread
        // frees the handle meanwhile.
        std::shared_ptr<bass::Stream> stream;
        if (const int error = Engine::instance().find(handle, stream); error != BASS_OK) {
            return error;
        }
        position = stream->filePosition(mode);
        return position == positionError ? BASS_ERROR_ILLPARAM : BASS_OK;
    });
    return position;
}

const char *BASS_ChannelGetTags(uint32_t handle, uint32_t tags) {
    const char *text = nullptr;
    guarded([&] {
        std::shared_ptr<bass::Stream> stream;
        if (const int error = Engine::instance().find(handle, stream); error != BASS_OK) {
            return error;
        }
        // Checked before the lookup, so that a null text below can only mean the tag is not there.
        if (tags != BASS_TAG_HTTP && tags != BASS_TAG_ICY && tags != BASS_TAG_META) {
            return BASS_ERROR_ILLPARAM;
        }
        text = stream->tags(tags);
        return text != nullptr ? BASS_OK : BASS_ERROR_NOTAVAIL;
    });
    return text;
}

uint32_t BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, SYNCPROC *proc,
                             void *user) {
    (void)param;
    std::uint32_t sync = 0;
    return guarded([&] { return Engine::instance().setSync(handle, type, proc, user, sync); })
               ? sync
               : 0;
}

int BASS_ChannelPlay(uint32_t handle, int restart) {
    (void)restart;
    return guarded([&] { return Engine::instance().play(handle); });
}

int BASS_SetVolume(float volume) {
    return guarded([&] {
        // NaN compares false with every bound, so clamping by comparison could let it through.
        if (std::isnan(volume)) {
            return BASS_ERROR_ILLPARAM;
        }
        bass::Engine::instance().setVolume(volume);
        return BASS_OK;
    });
}

float BASS_GetVolume(void) {
    float volume = 0;
    guarded([&] {
        // A static call that needs no Engine instance, so it works before BASS_Init too.
        volume = bass::Mixer::volume();
        return BASS_OK;
    });
    return volume;
}

} // extern "C"
