#!/usr/bin/env bash
# Times SAviWriter against the ffmpeg command on the same 250 raw 1080p BGR24 frames, with the
# same codec and settings, and prints the ratio of wall times (ours / ffmpeg; target <= 1.0).
# Usage: bench/avi_writer_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-avi-bench}
prog="$build/bench/avi_writer_bench"
runs=${RUNS:-3}
[ -x "$prog" ] || { echo "build the avi_writer_bench target in $build first" >&2; exit 1; }
mkdir -p "$work"
raw="$work/frames.raw"
if [ ! -s "$raw" ]; then
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
        -frames:v 250 -pix_fmt bgr24 -f rawvideo "$raw"
fi
cat "$raw" >/dev/null  # both sides read it from the page cache

# Wall time of a command, in seconds.
timed() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@"
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc
}

min() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" = 1 ]; then echo "$2"; else echo "$1"; fi; }

# name | our codec and quality (-1: default) | the ffmpeg command's matching settings
cases=(
    "mjpeg|mjpeg -1|-c:v mjpeg -q:v 3 -pix_fmt yuvj420p"
    "ffv1|ffv1 -1|-c:v ffv1 -level 3 -pix_fmt bgr0"
)
printf "%-8s %10s %10s %8s\n" codec ours_s ffmpeg_s ratio
for c in "${cases[@]}"; do
    IFS='|' read -r name ours theirs <<<"$c"
    read -r codec quality <<<"$ours"
    t_ours=""
    t_ffmpeg=""
    # The two sides take turns, so that other load on the machine hits both alike; best of each.
    for _ in $(seq "$runs"); do
        t_ours=$(min "$t_ours" "$(timed "$prog" "$raw" 1920 1080 25 "$codec" "$quality" \
            "$work/ours_$name.avi")")
        # shellcheck disable=SC2086
        t_ffmpeg=$(min "$t_ffmpeg" "$(timed ffmpeg -hide_banner -loglevel error -y -f rawvideo \
            -pix_fmt bgr24 -s 1920x1080 -r 25 -i "$raw" $theirs "$work/ffmpeg_$name.avi")")
    done
    printf "%-8s %10.2f %10.2f %8.2f\n" "$name" "$t_ours" "$t_ffmpeg" \
        "$(echo "$t_ours / $t_ffmpeg" | bc -l)"
done
