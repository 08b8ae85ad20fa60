# GoogleTest programs of the project.
if(CMAKE_CROSSCOMPILING)
    # Built for the target from Debian's GoogleTest source, which names its target GTest::gtest;
    # its warnings are its own.
    block()
        set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)
        add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endblock()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Runs a test in a network namespace of its own: its own loopback and ports, so that tests of the
# player's fixed ports run side by side and never meet anything else on this machine.
set(DIZOD_PRIVATE_NETWORK ${PROJECT_SOURCE_DIR}/tests/network/with-private-network.sh)

# dizod_add_test(name SOURCES ... [LIBRARIES ...] [DEFINITIONS ...] [TIMEOUT seconds]
#                [PRIVATE_NETWORK] [SERIAL] [QTTEST [OFFSCREEN]])
# A GoogleTest program built with the project's options and the Linux test main (tests/support),
# each of its tests discovered and run on its own by ctest, within TIMEOUT (120 s unless given).
# PRIVATE_NETWORK runs each test in a network namespace of its own; SERIAL runs each with no other
# test beside it. QTTEST makes it a QtTest program instead (Qt's test library and moc, its own
# main), run as one test; OFFSCREEN runs it on Qt's offscreen platform. Under the sanitizers it is
# built with DIZOD_SANITIZED, for the checks too costly to repeat there.
function(dizod_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "PRIVATE_NETWORK;SERIAL;QTTEST;OFFSCREEN" "TIMEOUT"
        "SOURCES;LIBRARIES;DEFINITIONS")
    add_executable(${name} ${arg_SOURCES})
    if(arg_QTTEST)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} Qt6::Test)
    else()
        target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} test-main)
    endif()
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    if(DIZOD_SANITIZE)
        target_compile_definitions(${name} PRIVATE DIZOD_SANITIZED)
    endif()
    dizod_warnings(${name})
    if(arg_PRIVATE_NETWORK)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${DIZOD_PRIVATE_NETWORK})
    endif()
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 120)
    endif()
    if(NOT arg_QTTEST)
        gtest_discover_tests(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} RUN_SERIAL ${arg_SERIAL}
            DISCOVERY_TIMEOUT 60)
        return()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    if(arg_OFFSCREEN)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
endfunction()
