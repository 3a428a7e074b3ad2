#!/usr/bin/env bash
# Builds the synchronisation and worker test programs with ThreadSanitizer in
# build/tsan (native) and runs them, and the renders split into bands of rows
# on several threads. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ libgtest-dev libtsan2

build=build/tsan
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHEMIVIEW_SANITIZE=thread \
    -DHEMIVIEW_BUILD_TOOLS=OFF -DHEMIVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(hv_jobs)" --target hemiview_sync_tests hemiview_worker_tests hemiview_dewarp_tests \
    hemiview_camera_tests

# ThreadSanitizer needs a memory layout that some kernels' address
# randomisation breaks; run without randomisation where setarch can do that.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    run=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
for program in hemiview_sync_tests hemiview_worker_tests; do
    echo "== $program (ThreadSanitizer)"
    "${run[@]}" "$build/tests/$program"
done
echo "== hemiview_dewarp_tests, bands of rows on several threads (ThreadSanitizer)"
"${run[@]}" "$build/tests/hemiview_dewarp_tests" --gtest_filter='Bands.*'
echo "== hemiview_camera_tests, the thread pool (ThreadSanitizer)"
"${run[@]}" "$build/tests/camera/hemiview_camera_tests" --gtest_filter='*Thread*'
