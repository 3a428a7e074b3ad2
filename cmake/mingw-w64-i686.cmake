# Cross build of hemiview.dll for 32-bit x86 Windows with mingw-w64, run under Wine.
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR x86)
set(HEMIVIEW_MINGW_PREFIX i686-w64-mingw32)
set(HEMIVIEW_WINEARCH win32)
set(HEMIVIEW_WINE_NAMES wine)

# SSE arithmetic instead of x87 extended precision (the top level adds
# -msse2 -mfpmath=sse -mstackrealign for every 32-bit build, and
# -ffp-contract=off for every build).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
