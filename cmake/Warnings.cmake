# Every target of the project builds with the same warnings; CI turns them into errors.
function(dizod_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(DIZOD_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
