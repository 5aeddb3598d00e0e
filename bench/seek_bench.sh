#!/usr/bin/env bash
# A seek starts at the key frame of the frame's own GOP: `molvane-cli frame N` against
# `ffmpeg -ss T -i X -frames:v 1` (an accurate seek, which starts at the key frame before
# T) for N in the first, a middle and the last GOP of a long-GOP clip with B-frames
# (1080p H.264, 300 frames, key frames at 0 and 250, 3 B-frames), in MP4 and MKV.
# Prints the median wall time of RUNS runs of each and the ratio; target <= 1.0 each.
# Both write one PNG still; the clip is read from the page cache on both sides.
# Usage: bench/seek_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-seek-bench}
runs=${RUNS:-5}
cli="$build/cli/molvane-cli"
[ -x "$cli" ] || { echo "build molvane-cli in $build first" >&2; exit 1; }
mkdir -p "$work"
ff() { ffmpeg -hide_banner -loglevel error -y -nostdin "$@"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
wall() {  # wall seconds of one run of the command
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
}

echo "load: $(uptime | sed 's/.*load average: //')"
for ext in mp4 mkv; do
    clip="$work/gop250-bf3.$ext"
    [ -s "$clip" ] || ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 12 -c:v libx264 \
        -g 250 -bf 3 -sc_threshold 0 -pix_fmt yuv420p "$clip"
    cat "$clip" >/dev/null
    echo "== $clip"
    printf '%6s %10s %10s %7s\n' frame molvane ffmpeg ratio
    for n in 10 125 299; do
        t=$(printf '%.3f' "$(echo "($n + 0.5) / 25" | bc -l)")
        ours=() theirs=()
        for ((i = 0; i < runs; i++)); do
            ours+=("$(wall "$cli" frame "$clip" "$n" --out "$work")")
            theirs+=("$(wall ffmpeg -hide_banner -loglevel error -y -nostdin -ss "$t" -i "$clip" \
                -frames:v 1 "$work/ffmpeg.png")")
        done
        a=$(median "${ours[@]}") b=$(median "${theirs[@]}")
        printf '%6s %9ss %9ss %7.2f\n' "$n" "$a" "$b" "$(echo "$a / $b" | bc -l)"
    done
done
