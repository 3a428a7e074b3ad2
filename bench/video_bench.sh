#!/bin/bash
# Video files, end to end: hemiview's in-process decode, dewarp and encode
# against ffmpeg's v360 filter, on the same H.264 clip of a 2880x2880 fisheye
# and with the same encoder settings, then decode and dewarp alone (null
# outputs), then decoding alone, at one thread and at all threads. Prints the
# times and ratios, and where hemiview's time goes.
#
#   bash bench/video_bench.sh [BUILD_DIR]     (default build/native)
#
# hemiview's decode-only time is the busy time of its decoding stage in the
# null run, as HEMIVIEW_STAGE_TIMES=1 makes the tool print it; ffmpeg's is
# `ffmpeg -i clip.mp4 -f null -`. Decoding bounds what overlapping the stages
# can reach: no run is faster than its decoding alone, so ffmpeg's
# decode+dewarp time over its decode-only time is the highest ratio a
# decode+dewarp run can show.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
hemiview=$build/tools/hemiview
[ -x "$hemiview" ] || { echo "build the tool first: $hemiview is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=${FRAMES:-100}

"$hemiview" sample -o "$work/sample.png" --size 2880x2880
# A clip that moves, so that the encoder has work on every frame.
ffmpeg -nostdin -loglevel error -y -loop 1 -i "$work/sample.png" -frames:v "$frames" -r 25 \
  -vf "rotate=0.01*n" -pix_fmt yuv420p -c:v libx264 -preset veryfast -crf 20 "$work/clip.mp4"

# One view, 1920x1080, 90 degrees wide, level along the lens axis: hemiview's
# wall mount at tilt 0 is v360's fisheye at yaw and pitch 0.
vfov=$(awk 'BEGIN { printf "%.4f", 2 * atan2(sin(3.14159265358979/4) * 1080 / 1920, cos(3.14159265358979/4)) * 180 / 3.14159265358979 }')
v360="v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=90:v_fov=$vfov:w=1920:h=1080:interp=linear"
encode="-c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p"
view="view $work/clip.mp4 --mount wall --tilt 0 --fov 90 --size 1920x1080 -q"

# Seconds a command takes; its stderr in $work/err.txt.
seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>"$work/err.txt"; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'; }
# A stage's busy seconds from the line HEMIVIEW_STAGE_TIMES=1 prints ("-" when
# the tool prints none).
stage() { sed -n "s/.* $1 \([0-9.]*\) s.*/\1/p" "$work/err.txt" | head -1 | grep . || echo -; }
ratio() { awk -v h="$1" -v f="$2" 'BEGIN { if (h + 0 > 0) printf "%7.2fx", f / h; else printf "%8s", "-" }'; }
row() { printf '%-34s %9ss %9ss %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }

export HEMIVIEW_STAGE_TIMES=1
printf '%-34s %10s %10s %8s\n' "run ($frames frames)" "hemiview" "ffmpeg" "ratio"
notes=()
for threads in 1 0; do
  name=$([ "$threads" = 1 ] && echo "1 thread" || echo "all threads")
  ft=$([ "$threads" = 1 ] && echo "-threads 1 -filter_threads 1" || echo "")
  ht=$([ "$threads" = 1 ] && echo "--threads 1" || echo "")
  h=$(seconds "$hemiview" $view -o "$work/h.mp4" --codec libx264 --preset veryfast --crf 23 $ht)
  dewarp=$(stage dewarp)
  f=$(seconds ffmpeg -nostdin -loglevel error -y $ft -i "$work/clip.mp4" $ft -vf "$v360" $encode $ft "$work/f.mp4")
  row "decode+dewarp+encode, $name" "$h" "$f"
  if [ "$dewarp" != - ]; then
    notes+=("$name: the dewarp is busy $dewarp s of the encode run's $h s ($(awk -v d="$dewarp" -v t="$h" 'BEGIN { printf "%.0f", 100 * d / t }') %)")
  fi
  h=$(seconds "$hemiview" $view -o - --format null $ht)
  decode=$(stage decode)
  f=$(seconds ffmpeg -nostdin -loglevel error -y $ft -i "$work/clip.mp4" $ft -vf "$v360" -f null -)
  row "decode+dewarp, $name" "$h" "$f"
  fd=$(seconds ffmpeg -nostdin -loglevel error -y $ft -i "$work/clip.mp4" $ft -f null -)
  printf '%-34s %9ss %9ss\n' "decode only, $name" "$decode" "$fd"
  notes+=("$name: a decode+dewarp ratio of at most $(awk -v f="$f" -v d="$fd" 'BEGIN { printf "%.2f", f / d }') (ffmpeg's decode+dewarp time over its decoding alone)")
done
echo "ratio: ffmpeg's time over hemiview's (above 1: hemiview is faster)"
printf '%s\n' "${notes[@]}"
