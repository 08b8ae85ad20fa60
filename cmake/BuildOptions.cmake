# Build options every target of the project gets: the same warnings everywhere (the presets make
# them errors, CMAKE_COMPILE_WARNING_AS_ERROR) and, when asked for, the sanitizers.
function(dizod_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
endfunction()

set(DIZOD_SANITIZE "" CACHE STRING
    "Sanitizers to build every target with, as -fsanitize takes them: address,undefined or thread")
if(DIZOD_SANITIZE)
    # For the whole project's folders only: a program that takes the engine in as a subproject
    # keeps its own flags.
    add_compile_options(-fsanitize=${DIZOD_SANITIZE} -fno-omit-frame-pointer)
    if(DIZOD_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
    add_link_options(-fsanitize=${DIZOD_SANITIZE})
endif()
