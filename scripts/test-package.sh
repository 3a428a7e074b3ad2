#!/usr/bin/env bash
# The native installable package: builds the shared library (build/package),
# installs it into a staging prefix, checks what was installed (header,
# library with SONAME exporting only the public interface, CMake package,
# pkg-config module), and builds and runs a small consumer against it both
# through find_package and through pkg-config.
#   scripts/test-package.sh        (from the repository root; exits non-zero on failure)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake libyaml-cpp-dev ninja-build g++ pkg-config binutils

build=build/package
stage=$PWD/$build/stage
jobs=$(hv_jobs)
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

echo "== build and install into $stage"
rm -rf "$stage"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=OFF \
    -DHEMIVIEW_BUILD_TOOLS=OFF -DHEMIVIEW_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fail "configure"; }
cmake --build "$build" -j "$jobs"
cmake --install "$build" --prefix "$stage" > /dev/null

echo "== installed files"
(cd "$stage" && find . -type f -o -type l | sort | sed 's/^/  /')
[ -f "$stage/include/hemiview.h" ] || fail "header not installed"
[ -f "$stage/include/hemiview_camera.h" ] || fail "camera header not installed"
[ -f "$stage/include/hemiview_c.h" ] || fail "C interface header not installed"
lib=$(find "$stage" -name 'libhemiview.so.*.*' -type f | head -n 1)
[ -n "$lib" ] || fail "shared library not installed"
libdir=$(dirname "$lib")
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libhemiview.so.0 ] || fail "SONAME is '$soname'"
[ -L "$libdir/libhemiview.so.0" ] && [ -L "$libdir/libhemiview.so" ] || fail "library links missing"
[ -f "$libdir/cmake/hemiview/hemiviewConfig.cmake" ] || fail "CMake package missing"
[ -f "$libdir/pkgconfig/hemiview.pc" ] || fail "pkg-config module missing"

# Only the public interface is visible: the three classes, the flat functions
# the camera layer's namespace (with its exception's type information) and
# its C interface (hv_).
leaked=$(nm -D --defined-only "$lib" | awk '{ print $3 }' | c++filt |
    grep -vE '^(ImageData::|ImageProcessorParams::|ImageProcessor::|ImageProcessor_[A-Za-z]+$|hv_[a-z_]+$|hemiview::|(typeinfo|typeinfo name|vtable) for hemiview::)' || true)
[ -z "$leaked" ] || { echo "$leaked" >&2; fail "symbols beyond the public interface are exported"; }
echo "  $(nm -D --defined-only "$lib" | wc -l) dynamic symbols, all of the public interface"

echo "== consumer through find_package"
cmake -S tests/package -B "$build/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
    -DCMAKE_BUILD_TYPE=Release > "$build/consumer-cmake.log" 2>&1 || { cat "$build/consumer-cmake.log"; fail "consumer configure"; }
cmake --build "$build/consumer-cmake"
cxx_cmake=$("$build/consumer-cmake/consumer_cxx") || fail "consumer_cxx (CMake)"
c_cmake=$("$build/consumer-cmake/consumer_c") || fail "consumer_c (CMake)"
camera_cmake=$("$build/consumer-cmake/consumer_camera") || fail "consumer_camera (CMake)"
echo "  camera layer: $camera_cmake"
echo "  C++: $cxx_cmake"
echo "  C:   $c_cmake"

echo "== consumer through pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pc_libdir=$(pkg-config --variable=libdir hemiview)
mkdir -p "$build/consumer-pc"
g++ -std=c++17 -O2 tests/package/consumer.cpp $(pkg-config --cflags --libs hemiview) \
    -Wl,-rpath,"$pc_libdir" -o "$build/consumer-pc/consumer_cxx"
cc -std=c11 -O2 tests/package/consumer.c $(pkg-config --cflags --libs hemiview) \
    -Wl,-rpath,"$pc_libdir" -o "$build/consumer-pc/consumer_c"
cxx_pc=$("$build/consumer-pc/consumer_cxx") || fail "consumer_cxx (pkg-config)"
c_pc=$("$build/consumer-pc/consumer_c") || fail "consumer_c (pkg-config)"
g++ -std=c++17 -O2 tests/package/camera_consumer.cpp $(pkg-config --cflags --libs hemiview) \
    -Wl,-rpath,"$pc_libdir" -o "$build/consumer-pc/consumer_camera"
camera_pc=$("$build/consumer-pc/consumer_camera") || fail "consumer_camera (pkg-config)"
[ "$camera_pc" = "$camera_cmake" ] || fail "the camera consumers rendered different bytes"
echo "  C++: $cxx_pc"
echo "  C:   $c_pc"

[ "$cxx_cmake" = "$c_cmake" ] && [ "$cxx_cmake" = "$cxx_pc" ] && [ "$cxx_cmake" = "$c_pc" ] ||
    fail "the class face and the flat face rendered different bytes"
echo "test-package: passed"
