# The engine's libraries for Windows, from scripts/windows-deps.sh (Debian's sources cross-built
# into DIZOD_WINDOWS_DEPS), under the names pkg-config gives them on Linux, so that the engine's
# targets link them alike. Everything is linked statically: only system DLLs are imported.
find_package(CURL REQUIRED CONFIG)
find_path(MPG123_INCLUDE_DIR mpg123.h REQUIRED)
find_library(MPG123_LIBRARY NAMES libmpg123.a REQUIRED)
find_library(SYN123_LIBRARY NAMES libsyn123.a REQUIRED)

add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CURL INTERFACE CURL::libcurl)
add_library(PkgConfig::MPG123 INTERFACE IMPORTED)
target_include_directories(PkgConfig::MPG123 INTERFACE ${MPG123_INCLUDE_DIR})
target_link_libraries(PkgConfig::MPG123 INTERFACE ${MPG123_LIBRARY} ${SYN123_LIBRARY} shlwapi)
