/* Plain C against the engine's header: checks the API is C and self-contained. */
#include "Bass.h"

#include <stdio.h>

int main(void) {
    if ((BASS_GetVersion() >> 16) != BASSVERSION) {
        return 1;
    }
    if (!BASS_Init(0, 44100, 0, NULL, NULL)) {
        return 2;
    }
    if (BASS_StreamCreateURL("file:///etc/passwd", 0, BASS_STREAM_STATUS, NULL, NULL) != 0 ||
        BASS_ErrorGetCode() != BASS_ERROR_PROTOCOL) {
        return 3;
    }
    if (BASS_StreamFree(0) || BASS_ErrorGetCode() != BASS_ERROR_HANDLE) {
        return 4;
    }
    if (!BASS_Free()) {
        return 5;
    }
    puts("engine consumer ok");
    return 0;
}
