#!/usr/bin/env bash
# The main job: builds the library and the hemiview tool (in build/native, the
# one build folder of the README, docs/tool.md and the test scripts),
# generates the synthetic fisheye sample, renders a view, a panorama and the
# two layouts from it with the tool's defaults, finds its circle, and prints
# the paths of the images. It also renders the README's pictures (smaller, as
# JPEG) into build/native/images/readme/. Installs what it needs with apt-get
# on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ pkg-config libgtest-dev libpng-dev libjpeg62-turbo-dev libboost-dev \
    nlohmann-json3-dev ffmpeg libavformat-dev libavcodec-dev libavutil-dev libswscale-dev

cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$(hv_jobs)" --target hemiview_cli >/dev/null

tool=build/native/tools/hemiview
out="$PWD/build/native/images"
mkdir -p "$out/readme"
"$tool" sample -o "$out/sample.png"
echo "fisheye circle of the sample: $("$tool" detect "$out/sample.png")"
"$tool" view "$out/sample.png" -o "$out/view.png"
"$tool" panorama "$out/sample.png" -o "$out/panorama.png"
"$tool" layout quad "$out/sample.png" -o "$out/quad.png"
"$tool" layout double-panorama "$out/sample.png" -o "$out/double-panorama.png"
echo "sample:          $out/sample.png"
echo "view:            $out/view.png"
echo "panorama:        $out/panorama.png"
echo "quad:            $out/quad.png"
echo "double panorama: $out/double-panorama.png"

# The README's pictures: the four layouts of a 640x480 sample with the
# defaults, and a view before and after for a lens tile (the default
# equidistant lens) and a classic tile (the processor's orthographic model,
# on a sample made with that model), at the same pan, tilt and fov.
readme="$out/readme"
"$tool" sample -o "$readme/sample.jpg" --size 640x480
"$tool" view "$readme/sample.jpg" -o "$readme/view.jpg"
"$tool" panorama "$readme/sample.jpg" -o "$readme/panorama.jpg"
"$tool" layout quad "$readme/sample.jpg" -o "$readme/quad.jpg"
"$tool" layout double-panorama "$readme/sample.jpg" -o "$readme/double-panorama.jpg"
"$tool" sample -o "$readme/sample-orthographic.jpg" --size 640x480 --lens orthographic
"$tool" view "$readme/sample-orthographic.jpg" -o "$readme/view-classic.jpg" --lens classic
# A quad shrunk from a 2880 x 2880 fisheye, without and with antialiasing.
"$tool" sample -o "$out/sample-2880.png" --size 2880x2880
"$tool" layout quad "$out/sample-2880.png" -o "$readme/quad-minified-off.jpg" --size 480x360 --antialias off
"$tool" layout quad "$out/sample-2880.png" -o "$readme/quad-minified-on.jpg" --size 480x360
# A wall camera pitched 20 degrees down, its level view north with the mount
# alone (the verticals lean) and with the orientation (they stand); a
# stereographic lens viewed as the default lens and through its calibration.
"$tool" sample -o "$readme/sample-wall.jpg" --size 640x480 --mount wall --orientation 0,-20,0
"$tool" view "$readme/sample-wall.jpg" -o "$readme/view-wall-mount.jpg" --mount wall --tilt 0
"$tool" view "$readme/sample-wall.jpg" -o "$readme/view-wall-oriented.jpg" --mount wall --orientation 0,-20,0 --tilt 0
"$tool" sample -o "$readme/sample-stereographic.jpg" --size 640x480 --lens stereographic
"$tool" view "$readme/sample-stereographic.jpg" -o "$readme/view-uncalibrated.jpg"
"$tool" view "$readme/sample-stereographic.jpg" -o "$readme/view-calibrated.jpg" --calibration examples/calibration.yml
echo "README pictures: $readme/"
