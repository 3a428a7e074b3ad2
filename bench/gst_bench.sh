#!/usr/bin/env bash
# hemiviewdewarp layout=panorama beside the dewarp element of Debian's
# gstreamer1.0-opencv (display-mode=single-panorama) in the same run: the
# same 1280x960 RGBA frame (the tool's sample scene) pushed again and again by
# imagefreeze, the same output size (the one the OpenCV element derives from
# its radii) and the same ring of the circle, nearest and bilinear, pinned to
# one core (threads=1) and on every core (threads=0; OpenCV's own threads).
#
# Each case runs a long and a short pipeline; frames per second are the
# extra frames over the extra time, so start-up and plugin loading cancel
# out. Rounds alternate between the two elements; the figures are medians,
# the ratio the median of the per-round ratios.
#   bash bench/gst_bench.sh                 (FRAMES=600 ROUNDS=5 by default)
#   FRAMES=2000 ROUNDS=9 CORE=3 bash bench/gst_bench.sh
# CORE is the core of the one-core cases (the last one by default); on a
# shared machine pick an idle one.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake make g++ pkg-config libpng-dev libjpeg62-turbo-dev libgstreamer1.0-dev \
    libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
    gstreamer1.0-opencv util-linux

frames=${FRAMES:-600}
short=$((frames / 10))
rounds=${ROUNDS:-5}
core=${CORE:-$(($(nproc) - 1))}
build=build/gst-bench
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TESTS=OFF -DHEMIVIEW_BUILD_TOOLS=ON \
    -DHEMIVIEW_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j"$(hv_jobs)" --target gsthemiview hemiview_cli > /dev/null
export GST_PLUGIN_PATH=$PWD/$build/gst/plugin
export GST_REGISTRY=$PWD/$build/registry.bin

# The frame: the sample scene (circle centre 640,480, radius 460) as raw RGBA.
work=$build/work
mkdir -p "$work"
frame=$work/frame.rgba
"$build/tools/hemiview" sample -o "$work/sample.png" --size 1280x960
gst-launch-1.0 -q filesrc location="$work/sample.png" ! pngdec ! videoconvert ! video/x-raw,format=RGBA ! \
    filesink location="$frame"

# The OpenCV element's ring: radii as fractions of the width, 80 to 460 pixels.
inner=0.0625
outer=0.359375
size=$(gst-launch-1.0 -v filesrc location="$frame" blocksize=4915200 ! \
    rawvideoparse format=rgba width=1280 height=960 framerate=30/1 ! imagefreeze num-buffers=1 ! \
    dewarp display-mode=single-panorama inner-radius=$inner outer-radius=$outer ! fakesink 2>&1 |
    sed -n 's/.*dewarp0.GstPad:src: caps = .*width=(int)\([0-9]*\), height=(int)\([0-9]*\).*/\1 \2/p' | head -n 1)
read -r width height <<< "$size"
[ -n "${width:-}" ] || { echo "could not read the OpenCV element's output size" >&2; exit 1; }
# The same ring for hemiview: an equidistant 180-degree lens puts the rim
# (460 px) at the horizon and 80 px at elevation -(90 - 90 * 80 / 460).
low=$(awk 'BEGIN { printf "%.4f", -(90 - 90 * 80 / 460) }')

hemiview_element() { # interpolation threads
    echo "hemiviewdewarp layout=panorama center-x=640 center-y=480 radius=460 elevation-high=0" \
        "elevation-low=$low start=0 span=360 interpolation=$1 threads=$2"
}
opencv_element() { # interpolation
    echo "dewarp display-mode=single-panorama inner-radius=$inner outer-radius=$outer x-center=0.5 y-center=0.5" \
        "interpolation-method=$1"
}
seconds() { # pin count element...
    local pin=$1 count=$2
    shift 2
    local t0 t1
    t0=$(date +%s.%N)
    $pin gst-launch-1.0 -q filesrc location="$frame" blocksize=4915200 ! \
        rawvideoparse format=rgba width=1280 height=960 framerate=30/1 ! imagefreeze num-buffers="$count" ! \
        $* ! video/x-raw,width="$width",height="$height" ! fakesink sync=false > /dev/null
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}
fps() { # pin element...
    local pin=$1
    shift
    local long short_t
    long=$(seconds "$pin" "$frames" "$@")
    short_t=$(seconds "$pin" "$short" "$@")
    awk -v n=$((frames - short)) -v a="$long" -v b="$short_t" 'BEGIN { printf "%.1f", (a > b ? n / (a - b) : 0) }'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "frame 1280x960 RGBA, output ${width}x${height}, $((frames - short)) frames a case, $rounds rounds," \
    "$(nproc) cores (one-core cases on core $core)"
echo
echo "| interpolation | cores | hemiviewdewarp fps | OpenCV dewarp fps | ratio | goal |"
echo "|---|---|---:|---:|---:|---|"
for interpolation in nearest bilinear; do
    for cores in one all; do
        if [ "$cores" = one ]; then pin="taskset -c $core" threads=1 goal="≥ 1.5x"; else pin="" threads=0 goal="≥ 2x"; fi
        ours="" theirs="" ratios=""
        for _ in $(seq "$rounds"); do
            a=$(fps "$pin" "$(hemiview_element "$interpolation" "$threads")")
            b=$(fps "$pin" "$(opencv_element "$interpolation")")
            ours+=" $a" theirs+=" $b"
            ratios+=" $(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
        done
        echo "| $interpolation | $cores | $(median <<< "$ours") | $(median <<< "$theirs") |" \
            "$(median <<< "$ratios")x | $goal |"
    done
done
