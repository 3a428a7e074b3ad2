#!/usr/bin/env bash
# The GStreamer element hemiviewdewarp: builds the plugin, the tool and the
# element's harness tests (build/gst) and runs them; installs into a staging
# prefix and checks that gst-inspect-1.0 finds the installed plugin (through
# its run path) with every property; then runs gst-launch-1.0 pipelines as a
# user types them (a PNG file, and an H.264 file, whose decoder is
# gstreamer1.0-libav's) and, when the tool has the camera layer's view options,
# compares its pixels with the tool's.
#   scripts/test-gst.sh        (from the repository root; exits non-zero on failure)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages cmake libyaml-cpp-dev make g++ pkg-config binutils libgtest-dev libpng-dev libjpeg62-turbo-dev \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base \
    gstreamer1.0-plugins-good gstreamer1.0-libav ffmpeg nlohmann-json3-dev

build=build/gst
mkdir -p "$build"
stage=$PWD/$build/stage
fail() { echo "test-gst: FAILED: $*" >&2; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DHEMIVIEW_BUILD_TOOLS=ON -DHEMIVIEW_BUILD_TESTS=ON -DHEMIVIEW_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; fail "configure"; }
cmake --build "$build" -j"$(hv_jobs)" --target gsthemiview hemiview_gst_tests hemiview_cli hemiview_policy_reference

echo "== harness tests"
ctest --test-dir "$build" -L gst --output-on-failure

echo "== installed plugin"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" > /dev/null
plugin=$(find "$stage" -path '*/gstreamer-1.0/libgsthemiview.so' | head -n 1)
[ -n "$plugin" ] || fail "libgsthemiview.so not installed under <prefix>/<libdir>/gstreamer-1.0"
echo "  ${plugin#$stage/}"
objdump -p "$plugin" | grep -q 'RUNPATH.*\$ORIGIN/\.\.' || fail "the plugin has no run path to the installed library"
# A private registry; nothing of the build tree on the library path.
export GST_REGISTRY=$PWD/$build/inspect-registry.bin
rm -f "$GST_REGISTRY"
unset LD_LIBRARY_PATH
export GST_PLUGIN_PATH=$(dirname "$plugin")
inspect=$build/inspect.txt
gst-inspect-1.0 hemiviewdewarp > "$inspect" 2>&1 || { cat "$inspect"; fail "gst-inspect-1.0 does not find hemiviewdewarp"; }
if gst-inspect-1.0 -b 2>/dev/null | grep -q libgsthemiview; then fail "the plugin is blacklisted"; fi
grep -q "Filename .*${plugin}" "$inspect" || fail "gst-inspect-1.0 loaded another copy of the plugin"
for property in layout pan tilt fov lens lens-fov focal k mount center-x center-y radius interpolation threads \
    start span elevation-low elevation-high projection orientation-yaw orientation-pitch orientation-roll \
    calibration antialias; do
    [ "$(grep -cE "^  $property +:" "$inspect")" -eq 1 ] || fail "property $property not listed once"
done
echo "  gst-inspect-1.0 hemiviewdewarp: 24 properties"

echo "== a pipeline as a user types it"
tool=$PWD/$build/tools/hemiview
work=$build/pipeline
rm -rf "$work" && mkdir -p "$work"
"$tool" sample -o "$work/sample.png" --size 1280x960
gst-launch-1.0 -q filesrc location="$work/sample.png" ! decodebin ! videoconvert ! \
    hemiviewdewarp pan=90 tilt=-30 fov=80 ! videoconvert ! pngenc ! filesink location="$work/view.png"
# The decoded pixels of a PNG file, as raw RGB.
pixels() {
    gst-launch-1.0 -q filesrc location="$1" ! pngdec ! videoconvert ! video/x-raw,format=RGB ! \
        filesink location="$2"
}
pixels "$work/view.png" "$work/view.rgb"
[ "$(stat -c %s "$work/view.rgb")" -eq $((640 * 480 * 3)) ] || fail "the pipeline's view is not 640x480 RGB"
echo "  sample.png -> hemiviewdewarp pan=90 tilt=-30 fov=80 -> view.png (640x480)"
# An H.264 file, as cameras record them: decodebin finds avdec_h264
# (gstreamer1.0-libav) for it.
ffmpeg -nostdin -v error -y -loop 1 -i "$work/sample.png" -frames:v 10 -r 25 -pix_fmt yuv420p -c:v libx264 \
    "$work/clip.mp4"
gst-launch-1.0 -q filesrc location="$work/clip.mp4" ! decodebin ! videoconvert ! \
    hemiviewdewarp pan=90 tilt=-30 fov=80 ! videoconvert ! video/x-raw,format=RGB ! filesink location="$work/clip.rgb" ||
    fail "the H.264 file does not play through decodebin and hemiviewdewarp (gstreamer1.0-libav)"
[ "$(stat -c %s "$work/clip.rgb")" -eq $((10 * 640 * 480 * 3)) ] || fail "the H.264 file's 10 views are not 640x480 RGB"
echo "  clip.mp4 (H.264) -> decodebin -> hemiviewdewarp -> 10 views (640x480)"
# The same parameters through the element and through the tool: the same
# pixels (the circle detected by both, sizes left to their defaults).
if "$tool" view --help 2>&1 | grep -q -- '--lens'; then
    cases=(
        "pan=90 tilt=-30 fov=80|view --pan 90 --tilt -30 --fov 80"
        "layout=panorama|panorama"
        "layout=panorama lens=equisolid start=45 span=270 elevation-low=-70 elevation-high=-5 interpolation=nearest|panorama --lens equisolid --start 45 --span 270 --elevation -70,-5 --interp nearest"
        "layout=quad tilt=-35 fov=75|layout quad --tilt -35 --fov 75"
        "layout=double-panorama|layout double-panorama"
        "mount=floor lens=stereographic pan=200 tilt=40 fov=100|view --mount floor --lens stereographic --pan 200 --tilt 40 --fov 100"
    )
    n=0
    for case in "${cases[@]}"; do
        element=${case%%|*} command=${case#*|}
        n=$((n + 1))
        gst-launch-1.0 -q filesrc location="$work/sample.png" ! decodebin ! videoconvert ! \
            hemiviewdewarp $element ! videoconvert ! pngenc ! filesink location="$work/element-$n.png"
        args=($command)
        if [ "${args[0]}" = layout ]; then
            "$tool" layout "${args[1]}" "$work/sample.png" -o "$work/tool-$n.png" "${args[@]:2}"
        else
            "$tool" "${args[0]}" "$work/sample.png" -o "$work/tool-$n.png" "${args[@]:1}"
        fi
        pixels "$work/element-$n.png" "$work/element-$n.rgb"
        pixels "$work/tool-$n.png" "$work/tool-$n.rgb"
        cmp -s "$work/element-$n.rgb" "$work/tool-$n.rgb" ||
            fail "hemiviewdewarp $element and 'hemiview $command' wrote different pixels"
        echo "  hemiviewdewarp $element = hemiview $command"
    done
else
    echo "  (this tool has no camera-layer view options yet: the byte comparison is the harness tests' alone)"
fi
echo "test-gst: passed"
