#!/usr/bin/env bash
# The 64-bit DLL (x86-64) under Wine's 64-bit part: scripts/test-win32.sh for
# x86_64, in build/win64.
set -uo pipefail
exec bash "$(dirname "$0")/test-win32.sh" x86_64
