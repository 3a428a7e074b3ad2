#!/usr/bin/env bash
# Builds the C# binding (Hemiview.dll) and its tests with Mono's compiler and
# runs them against the native library of a build folder whose capi tests
# have written the table of cases and the reference renders.
#   bindings/dotnet/run-tests.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
out=$build/dotnet
lib=$(readlink -f "$build/libhemiview.so.0")
mkdir -p "$out"
mcs -nologo -warnaserror -target:library -out:"$out/Hemiview.dll" bindings/dotnet/Hemiview.cs
# Mono finds the C interface in libhemiview.so; Windows in hemiview_camera.dll.
cat > "$out/Hemiview.dll.config" <<CONFIG
<configuration>
  <dllmap dll="hemiview_camera" os="!windows" target="$lib"/>
</configuration>
CONFIG
mcs -nologo -warnaserror -out:"$out/BindingTests.exe" -r:"$out/Hemiview.dll" bindings/dotnet/tests/BindingTests.cs
# The benchmark (bench/dotnet_bench.sh runs it) is compiled, not run, so it
# keeps building against the binding.
mcs -nologo -warnaserror -out:"$out/Bench.exe" -r:"$out/Hemiview.dll" bindings/dotnet/Bench.cs
mono "$out/BindingTests.exe" "$build/tests/capi/cases.bin" "$build/tests/capi/reference"
