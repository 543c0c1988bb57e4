# Cross-builds for Windows with Debian's mingw-w64 (posix thread model, so
# the whole C++ library is there): 64-bit by default, 32-bit with
# -DQUORVEX_WINDOWS_BITS=32. Everything is linked statically: the DLL and
# the test programs need no mingw runtime DLLs.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake \
#         -DQUORVEX_WINDOWS_BITS=64|32 \
#         -DQUORVEX_WIN_PREFIX=<folder with the cross-built QuantLib> ...
set(CMAKE_SYSTEM_NAME Windows)
if(NOT QUORVEX_WINDOWS_BITS)
    set(QUORVEX_WINDOWS_BITS 64)
endif()
if(QUORVEX_WINDOWS_BITS STREQUAL "32")
    set(CMAKE_SYSTEM_PROCESSOR i686)
    set(QUORVEX_MINGW_TRIPLE i686-w64-mingw32)
    # Doubles computed in SSE2 registers, as on x86-64: the x87 unit's
    # wider intermediates would change the last digits of the figures.
    set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
    set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
elseif(QUORVEX_WINDOWS_BITS STREQUAL "64")
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
    set(QUORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
else()
    message(FATAL_ERROR "QUORVEX_WINDOWS_BITS is 64 or 32, not '${QUORVEX_WINDOWS_BITS}'")
endif()

set(CMAKE_C_COMPILER ${QUORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEX_MINGW_TRIPLE}-windres)
set(CMAKE_STRIP ${QUORVEX_MINGW_TRIPLE}-strip)
set(CMAKE_OBJDUMP ${QUORVEX_MINGW_TRIPLE}-objdump)

# Libraries and headers come only from the mingw sysroot and the prefix of
# cross-built packages, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_MINGW_TRIPLE} ${QUORVEX_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_WIN_PREFIX QUORVEX_WINDOWS_BITS)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
