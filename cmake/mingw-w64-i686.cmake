# Cross build of hemiview.dll for 32-bit x86 Windows with mingw-w64, run under Wine.
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(HEMIVIEW_MINGW_PREFIX i686-w64-mingw32)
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

# SSE arithmetic instead of x87 extended precision (the top level adds
# -msse2 -mfpmath=sse -mstackrealign for every 32-bit build).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

# libgcc, libstdc++ and winpthreads are linked in, so hemiview.dll and the
# test programs import only Windows system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine, in a 32-bit prefix of their own inside the
# build tree. Mono and Gecko are not wanted: skipping them keeps the first
# start of a new prefix short.
find_program(HEMIVIEW_WINE NAMES wine)
if(HEMIVIEW_WINE)
  set(HEMIVIEW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env WINEDEBUG=-all WINEARCH=win32 WINEPREFIX=${HEMIVIEW_WINEPREFIX}
    "WINEDLLOVERRIDES=mscoree,mshtml=" ${HEMIVIEW_WINE})
endif()
