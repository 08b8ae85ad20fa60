# The product's identity, written here alone. It is configured into Identity.h, which both
# windows, the window logic, playback, the engine (for its User-Agent) and the tests include; the
# Windows resources, manifest and installer; the desktop entry, the AppStream file and the Debian
# package; and the file `identity` at the top of the build for scripts and tests, one NAME=value a
# line.
#
# The product's name shows in menus, in the installed programs, on the taskbar button and as the
# title of the boxes that have none of their own.
set(DIZOD_PRODUCT_NAME "Zoriv Aduz")
# The station, which also publishes the player, and its slogan; the caption, the main window's
# title, gives both.
set(DIZOD_STATION_NAME "Dizod Evod Erizud")
set(DIZOD_SLOGAN "24 Jam Nonstop")
set(DIZOD_CAPTION "${DIZOD_STATION_NAME} - ${DIZOD_SLOGAN}")
# The publisher's e-mail address, which the Debian package gives as its maintainer's.
set(DIZOD_CONTACT "radio@dizodevoderizud.com")
# The program's file, the desktop's and the installed programs' key for it.
set(DIZOD_PROGRAM DErezoZave)
set(DIZOD_APP_ID com.dizodevoderizud.DErezoZave)
# Windows' name for the program in its manifest: publisher, then program, without spaces.
string(REPLACE " " "" DIZOD_ASSEMBLY_NAME "${DIZOD_STATION_NAME}.${DIZOD_PROGRAM}")
# The station's stream ports by quality button tag: 96 kbps, then 128 kbps, on its stream host.
set(DIZOD_PORT_96 2012)
set(DIZOD_PORT_128 2014)
# The station's hosts: cache variables, so that a station can rebuild the player with its own.
set(DIZOD_STREAM_HOST "stream.dizodevoderizud.com" CACHE STRING "Host serving the station's streams")
set(DIZOD_WEB_PAGE "https://www.dizodevoderizud.com/radio" CACHE STRING "The station's web page")

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/identity CONTENT "\
product_name=${DIZOD_PRODUCT_NAME}
caption=${DIZOD_CAPTION}
station_name=${DIZOD_STATION_NAME}
program=${DIZOD_PROGRAM}
app_id=${DIZOD_APP_ID}
version=${PROJECT_VERSION}
stream_host=${DIZOD_STREAM_HOST}
web_page=${DIZOD_WEB_PAGE}
")

# The identity for C++, for every layer: Identity.h, through the `identity` target.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Identity.h.in ${PROJECT_BINARY_DIR}/include/Identity.h
    @ONLY)
add_library(identity INTERFACE)
target_include_directories(identity INTERFACE ${PROJECT_BINARY_DIR}/include)
