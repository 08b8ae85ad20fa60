/* A plain C program that ends without BASS_Free, by returning from main or by exit(), after one
 * create that failed or plays. Usage: exit-without-free URL return|exit */
#include "Bass.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        return 2;
    }
    if (!BASS_Init(0, 44100, 0, NULL, NULL)) {
        return 3;
    }
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    const uint32_t chan = BASS_StreamCreateURL(argv[1], 0, BASS_STREAM_STATUS, NULL, NULL);
    if (chan != 0) {
        BASS_ChannelPlay(chan, 0);
    }
    printf("stream %u, error %d\n", (unsigned)chan, BASS_ErrorGetCode());
    fflush(stdout);
    if (strcmp(argv[2], "exit") == 0) {
        exit(0);
    }
    return 0;
}
