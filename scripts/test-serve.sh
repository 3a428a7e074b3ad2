#!/usr/bin/env bash
# hemiview serve: builds the tool with its web viewer, then runs its unit
# tests, its HTTP, security and load tests (also against a build under
# AddressSanitizer and UndefinedBehaviorSanitizer), the table of layout cases
# (tests/policy/cases.json) through serve against the library's own renders,
# and its browser tests in headless Chromium (screenshots in
# build/serve/serve-tests/): the page that dewarps with WebGL2 (SwiftShader)
# held to the tool's renders, and the page without WebGL that shows the
# server's frames. Installs what it needs with apt-get on a fresh
# Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libpng-dev libjpeg62-turbo-dev \
    libboost-dev nlohmann-json3-dev ffmpeg chromium chromium-driver python3-selenium

cmake -S . -B build/serve -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON >/dev/null
cmake --build build/serve -j"$(hv_jobs)" --target hemiview_cli hemiview_serve_tests hemiview_policy_reference
build/serve/tests/serve/hemiview_serve_tests
# The library's renders of every layout case, for test_policy.py.
export HEMIVIEW_POLICY_REFERENCE="$PWD/build/serve/policy-reference"
rm -rf "$HEMIVIEW_POLICY_REFERENCE"
build/serve/tests/policy/hemiview_policy_reference tests/policy/cases.json "$HEMIVIEW_POLICY_REFERENCE"
cmake -S . -B build/serve-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHEMIVIEW_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fno-sanitize-recover=undefined -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=undefined \
    -DHEMIVIEW_BUILD_TESTS=OFF >/dev/null
cmake --build build/serve-asan -j"$(hv_jobs)" --target hemiview_cli
root=$PWD

cd tests/serve
# Debian's interpreter, whatever python3 comes first on PATH.
python=/usr/bin/python3
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ in the source tree
export HEMIVIEW_SERVE_OUT="$root/build/serve/serve-tests"
rm -rf "$HEMIVIEW_SERVE_OUT"
# The server under the sanitizers first: a fault, a leak at exit or undefined
# behaviour ends it with an error, which the tests see. A small quarantine
# keeps its memory close to the plain build's, which one test measures.
echo "-- HTTP tests, server under AddressSanitizer and UndefinedBehaviorSanitizer"
HEMIVIEW_BIN="$root/build/serve-asan/tools/hemiview" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:quarantine_size_mb=16 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout 900 $python -W ignore::ResourceWarning test_http.py
echo "-- layout cases, server under AddressSanitizer and UndefinedBehaviorSanitizer"
HEMIVIEW_BIN="$root/build/serve-asan/tools/hemiview" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    timeout 600 $python -W ignore::ResourceWarning test_policy.py
export HEMIVIEW_BIN="$root/build/serve/tools/hemiview"
echo "-- HTTP tests"
timeout 900 $python -W ignore::ResourceWarning test_http.py
echo "-- layout cases"
timeout 600 $python -W ignore::ResourceWarning test_policy.py
echo "-- browser tests: WebGL2"
timeout 900 $python -W ignore::ResourceWarning test_webgl.py
echo "-- browser tests: without WebGL"
timeout 600 $python -W ignore::ResourceWarning test_browser.py
