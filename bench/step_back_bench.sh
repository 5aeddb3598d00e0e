#!/usr/bin/env bash
# Prev from the first frame of a GOP to the frame before it, after resting 2 s on it, on a
# 1080p H.264 clip with a key frame every 250 frames. Prints each step and the median
# (target <= 30 ms), with the processor time each took and the machine's load before and after:
# the rest is spent decoding, so a loaded machine lengthens the wait.
# Usage: bench/step_back_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-step-back-bench}
prog="$build/bench/step_back_bench"
[ -x "$prog" ] || { echo "build the step_back_bench target in $build first" >&2; exit 1; }
mkdir -p "$work"
clip="$work/clip-1080p-gop250.mp4"
if [ ! -s "$clip" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i testsrc2=size=1920x1080:rate=25:duration=40 -c:v libx264 -preset veryfast \
        -g 250 -keyint_min 250 -sc_threshold 0 -bf 2 -pix_fmt yuv420p "$clip" </dev/null
fi
cat "$clip" >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$prog" "$clip" 250 "${REST_MS:-2000}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
