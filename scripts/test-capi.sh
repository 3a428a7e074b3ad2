#!/usr/bin/env bash
# The camera layer's C interface (include/hemiview_c.h) natively and its .NET
# binding on Mono: builds libhemiview.so (build/capi), runs the C program
# that renders the table of layouts through the C interface and compares its
# bytes with the C++ layer's (ctest label capi), the header alone as C89, C99
# and C++, and the camera layer's TilePoint test; then builds the C# binding
# (bindings/dotnet/) with Mono's compiler and runs its tests against the
# library. The Windows DLL hemiview_camera.dll is tested by test-win32.sh and
# test-win64.sh.
#   scripts/test-capi.sh        (from the repository root; exits non-zero on failure)
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake libyaml-cpp-dev ninja-build g++ libgtest-dev nlohmann-json3-dev mono-mcs mono-runtime

build=build/capi
jobs=$(hv_jobs)
status=0
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; status=1; }
mkdir -p build

step "configure and build $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON -DHEMIVIEW_BUILD_TOOLS=OFF \
    > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; echo "FAILED: configure $build" >&2; exit 1; }
cmake --build "$build" -j "$jobs" --target hemiview hemiview_capi_test hemiview_capi_cases hemiview_policy_reference \
    hemiview_capi_header_c89 hemiview_capi_header_cxx hemiview_camera_tests || { echo "FAILED: build $build" >&2; exit 1; }

step "the C program against libhemiview.so (gcc -std=c99 -Wall -Werror), the table of layouts"
(cd "$build" && ctest -L capi --output-on-failure --timeout 300) || fail "C interface tests"
step "Camera::TilePoint"
"$build/tests/camera/hemiview_camera_tests" --gtest_brief=1 --gtest_filter='TilePoint.*' || fail "TilePoint tests"

if [ -f bindings/dotnet/run-tests.sh ]; then
    step ".NET binding on Mono"
    bash bindings/dotnet/run-tests.sh "$build" || fail ".NET binding on Mono"
fi

if [ "$status" -ne 0 ]; then
    echo "test-capi: FAILED" >&2
else
    echo "test-capi: passed"
fi
exit "$status"
