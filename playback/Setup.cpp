#include "Setup.h"

#include "Bass.h"
#include "StreamRules.h"
#include "Worker.h"

namespace playback {

WindowPort *win = nullptr;

bool VersionAccepted(std::uint32_t version) {
    return (version >> 16) == BASSVERSION;
}

bool FormCreate(WindowPort *window) {
    win = window;
    if (!VersionAccepted(BASS_GetVersion())) {
        win->messageBox(false, "An incorrect version of BASS.DLL was loaded", MessageIcon::Error);
        return false;
    }
    if (!BASS_Init(-1, 44100, 0, win, nullptr)) {
        Error("Can't initialize device");
        return false;
    }
    SetNetworkOptions();
    return true;
}

void FormDestroy() {
    // The window is closing, so a worker's or MetaSync's report returns at once: neither the
    // worker's end nor BASS_Free's wait for a running MetaSync can hang.
    StopWorker();
    BASS_Free();
}

std::string ErrorText(const std::string &es, int code) {
    return es + "\r\n(error code: " + std::to_string(code) + ")";
}

void Error(const std::string &es) {
    const int code = BASS_ErrorGetCode();
    win->messageBox(true, ErrorText(es, code), MessageIcon::None);
}

} // namespace playback
