#!/usr/bin/env bash
# A Windows DLL under Wine: cross-builds hemiview.dll and the GoogleTest suite
# with mingw-w64 for 32-bit x86 (build/win32) or x86-64 (build/win64), runs
# every test under Wine, builds and runs the Microsoft-ABI host (part of the
# ctest run), checks the DLL's export and import tables, and compares the
# bytes of a fixed set of renders between the native build
# (build/win32-native) and the DLL under Wine; then the camera layer's DLL
# hemiview_camera.dll: its tables, and a Microsoft-ABI C host that renders
# the table of layouts through it under Wine, compared with the native
# library's renders.
#   scripts/test-win32.sh [i686|x86_64]   (i686 when omitted; from the repository
#                                         root; exits non-zero on failure)
# scripts/test-win64.sh runs it for x86_64.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

arch=${1:-i686}
case "$arch" in
    i686)
        name=win32 build=build/win32 def=win32/hemiview.def winearch=win32
        need_packages cmake ninja-build libgtest-dev nlohmann-json3-dev g++ clang-14 lld-14 llvm-14 g++-mingw-w64-i686
        need_i386
        need_packages wine wine32
        wine=wine
        ;;
    x86_64)
        name=win64 build=build/win64 def=win32/hemiview-x64.def winearch=win64
        need_packages cmake ninja-build libgtest-dev nlohmann-json3-dev g++ clang-14 lld-14 llvm-14 g++-mingw-w64-x86-64
        need_packages wine wine64
        # Debian installs the 64-bit loader beside the launcher, off PATH.
        wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
        ;;
    *) echo "usage: $0 [i686|x86_64]" >&2; exit 2 ;;
esac

native=build/win32-native
jobs=$(hv_jobs)
status=0
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; status=1; }
mkdir -p build

step "configure and build $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; echo "FAILED: configure $build" >&2; exit 1; }
cmake --build "$build" -j "$jobs" || { echo "FAILED: build $build" >&2; exit 1; }

# Wine, in a prefix of the build tree (32-bit or 64-bit), as the toolchain's emulator.
export WINEDEBUG=-all WINEARCH=$winearch WINEPREFIX="$PWD/$build/wineprefix" WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    step "wineboot (first start of the $winearch prefix)"
    timeout 240 "$wine" wineboot -i > /dev/null 2>&1 || echo "wineboot returned $?; continuing" >&2
fi

step "tests under Wine (GoogleTest suite and the Microsoft-ABI host)"
(cd "$build" && ctest --output-on-failure --timeout 600 -j "$jobs") || fail "ctest in $build"

step "export and import tables"
scripts/check-dll-tables.sh "$arch" "$build/hemiview.dll" "$def" || fail "DLL tables"
scripts/check-dll-tables.sh "$arch" "$build/hemiview_camera.dll" win32/hemiview_camera.def || fail "hemiview_camera.dll tables"

step "native build of the render digest ($native)"
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON \
    -DHEMIVIEW_BUILD_TOOLS=OFF > "$native.configure.log" 2>&1 || { cat "$native.configure.log"; fail "configure $native"; }
cmake --build "$native" -j "$jobs" --target hemiview_render_digest || fail "build $native"

step "native and Wine renders compared byte for byte"
"$native/hemiview_render_digest" > "$native/digest.txt" || fail "native render digest"
(cd "$build" && timeout 300 "$wine" hemiview_render_digest.exe) | tr -d '\r' > "$build/digest.txt" || fail "Wine render digest"
awk '
    FNR == 1 { file++ }
    $1 == "render" { key = $2; sum[file, key] = $3; if (file == 1) order[++n] = key; else seen[key] = 1; next }
    $1 == "trig" { line[file, $2 " " $3] = $0; if (file == 1) trig[$2] = trig[$2] " " $3; next }
    END {
        bad = 0; explained = 0; same = 0; trigdiff = 0
        for (i = 1; i <= n; i++) {
            k = order[i]
            if (!(k in seen)) { print "missing under Wine: " k; bad++; continue }
            m = split(trig[k], names, " ")
            diffs = 0
            for (j = 1; j <= m; j++) {
                t = k " " names[j]
                if (line[1, t] != line[2, t]) {
                    diffs++
                    if (sum[1, k] != sum[2, k]) { print "  native: " line[1, t]; print "  wine:   " line[2, t] }
                }
            }
            trigdiff += diffs
            if (sum[1, k] == sum[2, k]) { same++; continue }
            if (diffs > 0) { print "differs, explained by sin/cos: " k; explained++ }
            else { print "differs, NOT explained by sin/cos: " k " native " sum[1, k] " wine " sum[2, k]; bad++ }
        }
        printf "renders: %d, identical: %d, differing with a sin/cos difference: %d, unexplained: %d\n", n, same, explained, bad
        printf "angle values whose sin or cos differ between the platforms: %d\n", trigdiff
        exit bad > 0 || n == 0
    }' "$native/digest.txt" "$build/digest.txt" || fail "native and Wine renders differ"

step "the C interface: hemiview_camera.dll under Wine, a Microsoft-ABI C host, the table of layouts against the native library"
cmake --build "$native" -j "$jobs" --target hemiview_capi_cases hemiview_policy_reference || fail "build $native"
"$native/tests/policy/hemiview_policy_reference" tests/policy/cases.json "$native/capi-reference" > /dev/null ||
    fail "native reference renders"
"$native/tests/capi/hemiview_capi_cases" tests/policy/cases.json "$native/capi-cases.bin" || fail "the table of cases"
(cd "$build" && timeout 300 "$wine" tests/win32host/hemiview_capi_host.exe ../win32-native/capi-cases.bin \
    ../win32-native/capi-reference) | tr -d '\r' > "$build/capi.txt"
capi_status=${PIPESTATUS[0]}
grep -v '^same ' "$build/capi.txt"
[ "$capi_status" -eq 0 ] || fail "the C interface under Wine"

wineserver -k > /dev/null 2>&1 || true
if [ "$status" -ne 0 ]; then
    echo "test-$name: FAILED" >&2
else
    echo "test-$name: passed"
fi
exit "$status"
