# The Windows programs, cross-built with MinGW-w64 (cmake/mingw-w64.cmake): the same engine and
# playback under a Win32 window, the installer, and the engine's and the window's tests, run under
# Wine by CTest. Linux's window, desktop services and fuzzers have no place here, nor the bench but
# for its count of the player's handles under Wine (bench/soak.sh builds it).
add_subdirectory(tools)
add_subdirectory(playback)
add_subdirectory(window-core)
add_subdirectory(app-win32)
add_executable(wine-handles EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/WineHandles.cpp)
dizod_warnings(wine-handles)
if(BUILD_TESTING)
    # The station simulator's and the time signal's programs for the Linux host, where the
    # Windows desktop tests run them.
    include(ExternalProject)
    ExternalProject_Add(native-tools
        SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
        BINARY_DIR ${PROJECT_BINARY_DIR}/native-tools
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
        BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target station-sim-cli time-signal-cli
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
    add_subdirectory(tests/windows)
endif()
