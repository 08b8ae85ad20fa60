# The Windows programs, cross-built with MinGW-w64 (cmake/mingw-w64.cmake): the same engine and
# playback under a Win32 window, the installer, and the engine's and the window's tests, run under
# Wine by CTest. Linux's window, desktop services, bench and fuzzers have no place here.
add_subdirectory(playback)
add_subdirectory(window-core)
add_subdirectory(app-win32)
if(BUILD_TESTING)
    add_subdirectory(tests/windows)
endif()
