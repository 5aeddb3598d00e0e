#!/usr/bin/env bash
# Frame index and positioning figures:
#  1. index time for a long 1080p file (30,000 frames: a 10 s clip joined 120 times
#     without re-encoding); target <= 1 s per 30,000 frames;
#  2. `molvane-cli info` on the 10 s 1080p clip, median of RUNS (wall and user+sys);
#     target <= 0.15 s;
#  3. SEEKS random seeks on a 1080p clip with a key frame every 25 frames, each compared
#     with the hash of that frame from one linear decode; the median time per seek;
#  4. on the 10 s 1080p clip (one GOP of 250 frames), COLD_RUNS processes each giving: a
#     cold seek to frame 200 against the decoder alone decoding frames 0..200 (ratio,
#     target <= 1.2), Next over every frame (target <= 30 ms median), Prev back over every
#     frame from the cache (target <= 30 ms median, <= 60 ms p95), the peak resident
#     memory against the cache budget (target <= budget + 300 MB), each beside
#     `ffmpeg -ss T -frames:v 1` for the same frame.
# Usage: bench/frame_index_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-index-bench}
runs=${RUNS:-7}
seeks=${SEEKS:-1000}
prog="$build/bench/frame_index_bench"
cli="$build/cli/molvane-cli"
for p in "$prog" "$cli"; do
    [ -x "$p" ] || { echo "build the frame_index_bench and molvane-cli targets in $build first" >&2; exit 1; }
done
mkdir -p "$work"
ff() { ffmpeg -hide_banner -loglevel error -y -nostdin "$@"; }

clip="$work/clip-1080p.mp4"
[ -s "$clip" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 \
    -pix_fmt yuv420p "$clip"
gop="$work/clip-1080p-gop25.mp4"
[ -s "$gop" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 \
    -g 25 -pix_fmt yuv420p "$gop"
long="$work/long-1080p.mp4"
if [ ! -s "$long" ]; then
    for ((i = 0; i < 120; i++)); do echo "file '$clip'"; done >"$work/list.txt"
    ff -f concat -safe 0 -i "$work/list.txt" -c copy "$long"
fi
cat "$clip" "$gop" "$long" >/dev/null  # from the page cache on every side

echo "load: $(uptime | sed 's/.*load average: //')"
echo "== index of $long"
"$prog" "$long" 0 --index-only

echo "== molvane-cli info on $clip (median of $runs)"
walls=() cpus=()
for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$cli" info "$clip" >/dev/null 2>&1
    read -r wall user sys <"$work/time.txt"
    walls+=("$wall")
    cpus+=("$(echo "$user + $sys" | bc)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "wall $(median "${walls[@]}") s, user+sys $(median "${cpus[@]}") s"

echo "== $seeks random seeks on $gop, then Next over every frame"
"$prog" "$gop" "$seeks"
echo "== Next, Prev and a cold seek on $clip (one key frame), against ffmpeg -ss for one frame"
cold_runs=${COLD_RUNS:-3}
for ((i = 0; i < cold_runs; i++)); do
    /usr/bin/time -f "process: %e s wall, %U user + %S sys, peak resident %M KB" \
        -o "$work/time.txt" "$prog" "$clip" 1 --cold 200 | grep -E "index|faulted|cold|Next|Prev|faults|peak"
    cat "$work/time.txt"
done
times=()
for t in 1.00 2.40 4.80 7.20 9.60; do
    /usr/bin/time -f "%e" -o "$work/time.txt" ffmpeg -nostdin -v error -ss "$t" -i "$clip" \
        -frames:v 1 -pix_fmt bgr24 -f null - >/dev/null 2>&1
    times+=("$(cat "$work/time.txt")")
done
echo "ffmpeg -ss T -frames:v 1 (whole process, T = 1.0 .. 9.6 s): median $(median "${times[@]}") s"
times=()
for ((i = 0; i < cold_runs; i++)); do
    /usr/bin/time -f "%e" -o "$work/time.txt" ffmpeg -nostdin -v error -ss 8.00 -i "$clip" \
        -frames:v 1 -pix_fmt bgr24 -f null - >/dev/null 2>&1
    times+=("$(cat "$work/time.txt")")
done
echo "ffmpeg -ss 8.00 -frames:v 1 (frame 200, whole process): median $(median "${times[@]}") s"
echo "load: $(uptime | sed 's/.*load average: //')"
