#!/usr/bin/env bash
# Times the frame source running a 1080p H.264 clip of 250 frames to its end (callback only
# touches each frame) against the ffmpeg command doing the same work (decode and convert to
# BGR24) and against ffmpeg's decode alone, in the same run. Prints the best of RUNS wall times,
# the ratios (ours / ffmpeg; target <= 1.0 against the BGR24 command) and peak memory.
# Usage: bench/source_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-source-bench}
prog="$build/bench/source_run_bench"
runs=${RUNS:-5}
[ -x "$prog" ] || { echo "build the source_run_bench target in $build first" >&2; exit 1; }
mkdir -p "$work"
clip="$work/clip-1080p.mp4"
if [ ! -s "$clip" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi \
        -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -pix_fmt yuv420p "$clip" \
        </dev/null
fi
cat "$clip" >/dev/null  # every side reads it from the page cache

# Wall time (s) and peak memory (KiB) of a command.
measure() {
    local out="$work/time.txt"
    /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>&1 </dev/null
    cat "$out"
}

best() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

names=(source ffmpeg_bgr24 ffmpeg_decode)
declare -A wall mem
for ((i = 0; i < runs; i++)); do
    # Interleaved, so that a busy moment of the machine hits all three alike.
    for name in "${names[@]}"; do
        case $name in
            source) cmd=("$prog" "$clip") ;;
            ffmpeg_bgr24) cmd=(ffmpeg -nostdin -v error -i "$clip" -pix_fmt bgr24 -f null -) ;;
            ffmpeg_decode) cmd=(ffmpeg -nostdin -v error -i "$clip" -f null -) ;;
        esac
        read -r t m <<<"$(measure "${cmd[@]}")"
        wall[$name]=$(best "${wall[$name]:-}" "$t")
        mem[$name]=$m
    done
done

printf "%-14s %8s %12s\n" command wall_s peak_KiB
for name in "${names[@]}"; do
    printf "%-14s %8s %12s\n" "$name" "${wall[$name]}" "${mem[$name]}"
done
printf "ratio source / ffmpeg -pix_fmt bgr24: %.2f (target <= 1.00)\n" \
    "$(echo "${wall[source]} / ${wall[ffmpeg_bgr24]}" | bc -l)"
printf "ratio source / ffmpeg decode only:    %.2f\n" \
    "$(echo "${wall[source]} / ${wall[ffmpeg_decode]}" | bc -l)"
