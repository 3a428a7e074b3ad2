#!/bin/bash
# hemiview stream, raw frames through a pipe: a file of 4000x3000 rgb24
# frames (the tool's sample frame made raw by ffmpeg, FRAMES of them: 90 by
# default, 3.2 GB) dewarped to a 3840x2160 view, at one thread and at THREADS
# threads (default 8), the output to /dev/null. Prints the times, the frames per second and the ratio
# of the two; times with hyperfine where it is installed (Debian: hyperfine),
# else with bash's time (the best of RUNS runs).
#
#   bash bench/stream_bench.sh [BUILD_DIR]     (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
hemiview=$build/tools/hemiview
[ -x "$hemiview" ] || { echo "build the tool first: $hemiview is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "needs ffmpeg (Debian: ffmpeg)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=${FRAMES:-90}
threads=${THREADS:-8}
runs=${RUNS:-5}

"$hemiview" sample -o "$work/sample.png" --size 4000x3000
ffmpeg -nostdin -loglevel error -y -i "$work/sample.png" -f rawvideo -pix_fmt rgb24 "$work/frame.raw"
for ((k = 0; k < frames; ++k)); do cat "$work/frame.raw"; done > "$work/frames.raw"
rm "$work/frame.raw"

# The circle is given (the sample's, as detect finds it), so that the runs
# time the frames and not the search for the circle in the first one.
circle=$("$hemiview" detect "$work/sample.png" | awk '{ print "--center " $2 " --radius " $4 }')
stream() {
  echo "$hemiview stream view --input-size 4000x3000 --pix-fmt rgb24 $circle --size 3840x2160 --threads $1" \
    "< $work/frames.raw > /dev/null"
}

# The seconds of one command: hyperfine's mean, or the best of bash's times.
seconds() {
  if command -v hyperfine >/dev/null; then
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/t.json" "$1" >/dev/null 2>&1
    python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/t.json"
  else
    local best="" t
    for ((r = 0; r < runs; ++r)); do
      TIMEFORMAT=%R
      t=$( { time bash -c "$1" 2>/dev/null; } 2>&1 )
      best=$(awk -v a="$t" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
    done
    echo "$best"
  fi
}

echo "$(stream N)   ($frames frames, $(command -v hyperfine >/dev/null && echo hyperfine || echo "bash time"))"
one=$(seconds "$(stream 1)")
many=$(seconds "$(stream "$threads")")
printf '%-12s %8ss %8.1f fps\n' "1 thread" "$one" "$(awk -v s="$one" -v f="$frames" 'BEGIN { print f / s }')"
printf '%-12s %8ss %8.1f fps\n' "$threads threads" "$many" "$(awk -v s="$many" -v f="$frames" 'BEGIN { print f / s }')"
printf 'ratio        %8.2fx\n' "$(awk -v a="$one" -v b="$many" 'BEGIN { print a / b }')"
