#!/usr/bin/env bash
# hemiview serve: builds the tool with its web viewer, then runs its HTTP,
# security and load tests and its browser tests in headless Chromium
# (screenshots in build/serve/serve-tests/). Installs what it needs with
# apt-get on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake make g++ pkg-config libgtest-dev libpng-dev libjpeg62-turbo-dev libboost-dev ffmpeg \
    chromium chromium-driver python3-selenium

cmake -S . -B build/serve -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON >/dev/null
cmake --build build/serve -j"$(hv_jobs)" --target hemiview_cli hemiview_serve_tests
build/serve/tests/serve/hemiview_serve_tests

export HEMIVIEW_BIN="$PWD/build/serve/tools/hemiview"
export HEMIVIEW_SERVE_OUT="$PWD/build/serve/serve-tests"
rm -rf "$HEMIVIEW_SERVE_OUT"
cd tests/serve
# Debian's interpreter, whatever python3 comes first on PATH.
timeout 900 /usr/bin/python3 -W ignore::ResourceWarning test_http.py
timeout 600 /usr/bin/python3 -W ignore::ResourceWarning test_browser.py
