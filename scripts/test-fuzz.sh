#!/usr/bin/env bash
# The processor fuzzer (libFuzzer, with ASan and UBSan over the library and the
# harness) for a bounded time, starting from the seed corpus in tests/fuzz/corpus.
# Any crash, sanitizer report, leak, failed check or unit slower than the
# time-out fails the run; the input that caused it is left in build/fuzz/findings.
#   FUZZ_SECONDS=3600 bash scripts/test-fuzz.sh    # a longer run
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make clang libclang-rt-14-dev libgtest-dev

seconds=${FUZZ_SECONDS:-60}
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHEMIVIEW_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined \
    -DHEMIVIEW_FUZZ=ON -DHEMIVIEW_BUILD_TOOLS=OFF -DHEMIVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$(hv_jobs)" --target hemiview_fuzz hemiview_camera_fuzz

# The run grows its own corpus in the build tree; the seeds stay as they are.
mkdir -p build/fuzz/corpus build/fuzz/findings
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build/fuzz/tests/fuzz/hemiview_fuzz -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/corpus tests/fuzz/corpus 2>build/fuzz/fuzz.log || {
    tail -n 60 build/fuzz/fuzz.log >&2
    echo "fuzzer finding, input in build/fuzz/findings/" >&2
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' build/fuzz/fuzz.log || true

# The camera layer's harness, for a third of the time.
mkdir -p build/fuzz/camera-corpus
build/fuzz/tests/fuzz/hemiview_camera_fuzz -max_total_time="$((seconds / 3 + 1))" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ -max_len=512 \
    build/fuzz/camera-corpus 2>build/fuzz/camera-fuzz.log || {
    tail -n 60 build/fuzz/camera-fuzz.log >&2
    echo "camera fuzzer finding, input in build/fuzz/findings/" >&2
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units)' build/fuzz/camera-fuzz.log || true

# The tool's image reader (PNG, JPEG, EXIF orientation), for a third of the
# time, from the small odd images in tests/fuzz/images.
need_packages libpng-dev libjpeg62-turbo-dev
cmake -S . -B build/fuzz >/dev/null
cmake --build build/fuzz -j"$(hv_jobs)" --target hemiview_image_fuzz
mkdir -p build/fuzz/image-corpus
build/fuzz/tests/fuzz/hemiview_image_fuzz -max_total_time="$((seconds / 3 + 1))" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/image-corpus tests/fuzz/images 2>build/fuzz/image-fuzz.log || {
    tail -n 60 build/fuzz/image-fuzz.log >&2
    echo "image fuzzer finding, input in build/fuzz/findings/" >&2
    exit 1
}
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' build/fuzz/image-fuzz.log || true
