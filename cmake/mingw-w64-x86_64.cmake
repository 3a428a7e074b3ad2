# Cross build of hemiview.dll for 64-bit x86-64 Windows with mingw-w64, run
# under Wine's 64-bit part.
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(HEMIVIEW_MINGW_PREFIX x86_64-w64-mingw32)
set(HEMIVIEW_WINEARCH win64)
# Debian's wine64 loader is not on PATH; the wine launcher prefers the
# 32-bit loader when both are installed.
set(HEMIVIEW_WINE_NAMES wine64)

# SSE2 is the baseline of x86-64, so doubles never see x87 extended
# precision. No fused multiply-add: the top level adds -ffp-contract=off to
# every build, and it is repeated here for code built with these flags alone.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
