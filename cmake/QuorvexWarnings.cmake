# Warnings for the project's own targets; QUORVEX_WERROR turns them into
# errors (the ci preset does).
option(QUORVEX_WERROR "Treat warnings as errors" OFF)

function(quorvex_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
        if(QUORVEX_WERROR)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
