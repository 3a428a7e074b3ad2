#!/usr/bin/env bash
# The soak test (tests/soak) under ASan, LSan and UBSan for a bounded time:
# many processors with their workers, several host threads notifying,
# reconfiguring, tearing down and rebuilding. Any failed check, sanitizer
# report, leak or hang fails the run.
#   SOAK_SECONDS=600 bash scripts/test-soak.sh    # a longer run
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make clang libclang-rt-14-dev libgtest-dev

cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHEMIVIEW_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined \
    -DHEMIVIEW_BUILD_TOOLS=OFF -DHEMIVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build/soak -j"$(hv_jobs)" --target hemiview_soak_tests

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
HEMIVIEW_SOAK_SECONDS=${SOAK_SECONDS:-20} build/soak/tests/soak/hemiview_soak_tests
