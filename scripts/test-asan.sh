#!/usr/bin/env bash
# The whole native GoogleTest suite built with AddressSanitizer (with its leak
# checker) and UndefinedBehaviorSanitizer. Any report fails the run: undefined
# behaviour is not recovered from, and ASan and LSan end the process.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make clang libclang-rt-14-dev libgtest-dev

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DHEMIVIEW_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined \
    -DHEMIVIEW_BUILD_TOOLS=OFF -DHEMIVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$(hv_jobs)"

# The suite asks for impossible sizes on purpose and expects std::bad_alloc:
# the allocator must return null for them rather than end the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan --output-on-failure -j"$(hv_jobs)"
