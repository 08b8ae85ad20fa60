# GoogleTest programs of the project.
find_package(GTest REQUIRED)
include(GoogleTest)

# Runs a test in a network namespace of its own: its own loopback and ports, so that tests of the
# player's fixed ports run side by side and never meet anything else on this machine.
set(DIZOD_PRIVATE_NETWORK ${PROJECT_SOURCE_DIR}/tests/network/with-private-network.sh)

# dizod_add_test(name SOURCES ... [LIBRARIES ...] [DEFINITIONS ...] [TIMEOUT seconds]
#                [PRIVATE_NETWORK])
# A GoogleTest program built with the project's options and the one test main (tests/support),
# each of its tests discovered and run on its own by ctest, within TIMEOUT (120 s unless given).
# PRIVATE_NETWORK runs each test in a network namespace of its own.
function(dizod_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE_NETWORK" "TIMEOUT" "SOURCES;LIBRARIES;DEFINITIONS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} test-main)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    dizod_warnings(${name})
    if(arg_PRIVATE_NETWORK)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${DIZOD_PRIVATE_NETWORK})
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    gtest_discover_tests(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} DISCOVERY_TIMEOUT 60)
endfunction()
