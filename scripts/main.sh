#!/usr/bin/env bash
# The main job: builds the library and the hemiview tool, generates the
# synthetic fisheye sample, renders a view and a panorama from it and prints
# the paths of the images. Installs what it needs with apt-get on a
# fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake make g++ libpng-dev libjpeg62-turbo-dev

cmake -S . -B build/main -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=OFF >/dev/null
cmake --build build/main -j"$(hv_jobs)" >/dev/null

tool=build/main/tools/hemiview
out="$PWD/build/main/images"
mkdir -p "$out"
"$tool" sample -o "$out/sample.png"
echo "fisheye circle of the sample: $("$tool" detect "$out/sample.png")"
"$tool" view "$out/sample.png" -o "$out/view.png"
"$tool" view "$out/sample.png" -o "$out/view-tilted.png" --pan 90 --tilt 45 --fov 90
"$tool" panorama "$out/sample.png" -o "$out/panorama.png"
echo "sample:      $out/sample.png"
echo "view:        $out/view.png"
echo "tilted view: $out/view-tilted.png"
echo "panorama:    $out/panorama.png"
