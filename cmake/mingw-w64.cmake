# What the two mingw-w64 toolchain files share: the cross compilers, where to
# look for libraries, the statically linked runtime and Wine as the emulator
# of the test programs. Included by mingw-w64-i686.cmake and
# mingw-w64-x86_64.cmake after they set
#   HEMIVIEW_MINGW_PREFIX  the compilers' target triple (i686-w64-mingw32, ...)
#   HEMIVIEW_WINEARCH      win32 or win64, the kind of Wine prefix
#   HEMIVIEW_WINE_NAMES    the Wine loaders that run the target's programs
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model gives the tests std::thread, std::mutex and
# std::condition_variable; the library itself uses only the Win32 calls.
find_program(HEMIVIEW_MINGW_CXX NAMES ${HEMIVIEW_MINGW_PREFIX}-g++-posix ${HEMIVIEW_MINGW_PREFIX}-g++ REQUIRED)
find_program(HEMIVIEW_MINGW_CC NAMES ${HEMIVIEW_MINGW_PREFIX}-gcc-posix ${HEMIVIEW_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_C_COMPILER ${HEMIVIEW_MINGW_CC})
set(CMAKE_CXX_COMPILER ${HEMIVIEW_MINGW_CXX})
set(CMAKE_RC_COMPILER ${HEMIVIEW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HEMIVIEW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthreads are linked in, so hemiview.dll and the
# test programs import only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a prefix of their own inside the build
# tree. Mono and Gecko are not wanted: skipping them keeps the first start of
# a new prefix short.
find_program(HEMIVIEW_WINE NAMES ${HEMIVIEW_WINE_NAMES} PATHS /usr/lib/wine)
if(HEMIVIEW_WINE)
  set(HEMIVIEW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEARCH=${HEMIVIEW_WINEARCH} WINEPREFIX=${HEMIVIEW_WINEPREFIX}
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${HEMIVIEW_WINE})
endif()
