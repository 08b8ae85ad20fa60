# Cross-builds the Windows programs with MinGW-w64 (posix threads) and runs what CTest starts
# through Wine. The engine's libraries come from scripts/windows-deps.sh, built from Debian's
# sources into build/windows-deps.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

get_filename_component(DIZOD_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(DIZOD_WINDOWS_DEPS "${DIZOD_SOURCE_ROOT}/build/windows-deps/prefix" CACHE PATH
    "Where scripts/windows-deps.sh installed libcurl and libmpg123 for Windows")
set(CMAKE_FIND_ROOT_PATH "${DIZOD_WINDOWS_DEPS}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${DIZOD_SOURCE_ROOT}/scripts/windows/wine-run.sh")

# Windows 10 and 11; the MinGW runtime linked in, so that only system DLLs are imported.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
