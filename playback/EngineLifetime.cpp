/*
 * Brings the engine up for one window and takes it down again. FormCreate stores the window first,
 * because both of its failure boxes go through win, then checks the version, opens the output and
 * names the address file. FormDestroy ends the workers before it frees the engine they call.
 */
#include "EngineLifetime.h"

#include "Bass.h"
#include "CacheFolder.h"
#include "Identity.h"
#include "NetworkOptions.h"
#include "StartTimes.h"
#include "Worker.h"

namespace playback {

WindowPort *win = nullptr;

void RememberStreamAddresses() {
    const std::string folder = CacheFolder();
    if (!folder.empty())
        BASS_SetConfigPtr(BASS_CONFIG_NET_ADDRESS_FILE,
                          (folder + "/" + identity::ProgramName + "/stream-addresses").c_str());
}

bool OpenEngine(int device, WindowPort *window) {
    if (!BASS_Init(device, 44100, 0, window, nullptr))
        return false;
    SetNetworkOptions();
    return true;
}

// Only the high half counts: 0x02040F00 >> 16 is 0x0204, so the low half may differ freely.
bool VersionAccepted(std::uint32_t version) {
    return (version >> 16) == BASSVERSION;
}

bool FormCreate(WindowPort *window) {
    win = window;
    if (!VersionAccepted(BASS_GetVersion())) {
        win->messageBox(false, "An incorrect version of BASS.DLL was loaded", MessageIcon::Error);
        return false;
    }
    StartTime("engine-start");
    const bool opened = OpenEngine(-1, win);
    StartTime("engine");
    if (!opened) {
        Error("Can't initialize device");
        return false;
    }
    RememberStreamAddresses();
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
    // Read before the box is shown, since a later engine call on this thread would replace the
    // code.
    const int code = BASS_ErrorGetCode();
    win->messageBox(true, ErrorText(es, code), MessageIcon::None);
}

} // namespace playback
