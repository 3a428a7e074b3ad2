#!/usr/bin/env bash
# The Python package: installs it from the repository root into a fresh
# virtual environment of Debian's interpreter (build/python-venv), builds the
# command-line tool the tests compare bytes with (build/python-tool), and runs
# the package's pytest suite. Exits with pytest's status.
#   bash scripts/test-python.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ python3-dev python3-venv python3-pip python3-setuptools python3-wheel \
    pybind11-dev python3-numpy python3-pytest python3-opencv python3-torch python3-distributed python3-tqdm \
    libpng-dev libjpeg62-turbo-dev \
    libgtest-dev nlohmann-json3-dev

python=/usr/bin/python3   # Debian's interpreter, whatever stands first on PATH
venv=build/python-venv

echo "== the tool and the library's renders of the layout cases (build/python-tool)"
cmake -S . -B build/python-tool -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=ON \
    -DHEMIVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build build/python-tool -j"$(hv_jobs)" --target hemiview_cli hemiview_policy_reference >/dev/null
tool=$PWD/build/python-tool/tools/hemiview
[ -x "$tool" ] || { echo "test-python: the tool was not built" >&2; exit 1; }
policy=$PWD/build/python-tool/policy
build/python-tool/tests/policy/hemiview_policy_reference tests/policy/cases.json "$policy"

echo "== pip install into $venv"
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --no-index --no-build-isolation --quiet . 

echo "== pytest"
# From the tests' folder, so that the installed package is the one imported.
cd python/tests
status=0
HEMIVIEW_TOOL=$tool HEMIVIEW_POLICY=$policy "../../$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" || status=$?
exit $status
