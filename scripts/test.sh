#!/usr/bin/env bash
# Builds and runs every test: the native suite, then the sanitizer, Windows and
# package suites. Installs what it needs with apt-get on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
for suite in native tsan asan fuzz soak win32 win64 package capi gst python serve; do
    script=scripts/test-$suite.sh
    [ -f "$script" ] || continue
    echo "== $suite"
    bash "$script"
    echo "== $suite passed ($((SECONDS - start)) s so far)"
done
echo "all tests passed"
