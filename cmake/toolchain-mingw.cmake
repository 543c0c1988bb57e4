# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so the whole C++ library is there). Everything is linked
# statically: the DLL and the test programs need no mingw runtime DLLs.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw.cmake \
#         -DQUORVEX_WIN_PREFIX=<folder with the cross-built QuantLib> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEX_MINGW_TRIPLE}-windres)

# Libraries and headers come only from the mingw sysroot and the prefix of
# cross-built packages, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_MINGW_TRIPLE} ${QUORVEX_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEX_WIN_PREFIX)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
