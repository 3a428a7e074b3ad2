#!/usr/bin/env bash
# The native build (library, tool, benchmarks) and its whole GoogleTest suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ pkg-config libgtest-dev libbenchmark-dev libpng-dev libjpeg62-turbo-dev libopencv-dev ffmpeg libboost-dev nlohmann-json3-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_BENCH=ON >/dev/null
cmake --build build/native -j"$(hv_jobs)"
ctest --test-dir build/native --output-on-failure -j"$(hv_jobs)"
# The benchmarks are measured, not asserted: one short round shows they still run.
build/native/bench/hemiview_bench --benchmark_min_time=0.01 --rounds=1 --no-scaling >/dev/null 2>&1 || { echo "benchmark run failed" >&2; exit 1; }
build/native/bench/hemiview_camera_bench --short >/dev/null 2>&1 || { echo "camera benchmark run failed" >&2; exit 1; }
