#pragma once

// Status reports from the connection worker and the title routine to the window.
constexpr unsigned WM_INFO_UPDATE = 1024 + 101;

constexpr int INFO_CONNECTING = 0;   // value 0
constexpr int INFO_FAILED = 1;       // value: the engine's error code
constexpr int INFO_BUFFERING = 2;    // value: buffered percentage, negative when reading is ahead
constexpr int INFO_STATION_NAME = 3; // value: address of a NUL-terminated 8-bit text
constexpr int INFO_BITRATE = 4;      // value: address of a NUL-terminated 8-bit text
constexpr int INFO_TITLE = 7;        // value: address of a NUL-terminated 8-bit text
constexpr int INFO_PLAYING = 8;      // value 0: the worker has started playback, or sound is back
constexpr int INFO_UNHEARD = 9;      // value 0: no sound for a second (no sound server or device)
