#!/usr/bin/env bash
# The 1080p view replay through the C interface and through the .NET
# binding on Mono, at one thread and at one thread per core: builds
# libhemiview.so and hemiview_capi_bench in a build folder configured with
# -DHEMIVIEW_BUILD_BENCH=ON, compiles the binding and bindings/dotnet/Bench.cs
# with Mono's compiler, then runs hemiview_capi_bench (C interface against the
# C++ layer) and Bench.exe (the binding's byte[] and IntPtr renders against
# hv_camera_render called directly, in the same process) at each count.
#   bash bench/dotnet_bench.sh BUILD_DIR     (FRAMES=60 ROUNDS=15 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: bench/dotnet_bench.sh BUILD_DIR}
frames=${FRAMES:-60}
rounds=${ROUNDS:-15}
cores=$(nproc)
cmake --build "$build" -j "$cores" --target hemiview hemiview_capi_bench > "$build/dotnet_bench.build.log" 2>&1 ||
    { cat "$build/dotnet_bench.build.log"; exit 1; }
out=$build/dotnet-bench
lib=$(readlink -f "$build/libhemiview.so.0")
mkdir -p "$out"
mcs -nologo -warnaserror -optimize+ -target:library -out:"$out/Hemiview.dll" bindings/dotnet/Hemiview.cs
mcs -nologo -warnaserror -optimize+ -out:"$out/Bench.exe" -r:"$out/Hemiview.dll" bindings/dotnet/Bench.cs
# Mono finds the C interface in libhemiview.so, for the binding and for the
# benchmark's own P/Invoke declarations.
for assembly in Hemiview.dll Bench.exe; do
    cat > "$out/$assembly.config" <<CONFIG
<configuration>
  <dllmap dll="hemiview_camera" os="!windows" target="$lib"/>
</configuration>
CONFIG
done
for threads in 1 "$cores"; do
    # More frames a round at many threads, where a frame takes a fraction
    # of a millisecond.
    n=$frames
    [ "$threads" -gt 1 ] && n=$((frames * 4))
    "$build/bench/hemiview_capi_bench" "$n" "$threads" "$rounds"
    mono "$out/Bench.exe" "$n" "$threads" "$rounds"
done
