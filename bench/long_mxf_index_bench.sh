#!/usr/bin/env bash
# Memory of an MXF whose index table holds FRAMES edit units (3 million by default: 33 hours
# at 25 frames a second), made by bench/make_long_mxf_index.py from a short MPEG-2 intra
# clip: the peak resident memory of `molvane-cli info` beside `ffprobe -show_streams
# -show_format`, which reads the same index table, medians of RUNS, and their ratio.
# Intra frames are the worst case: every frame is a key frame of the index.
# Usage: bench/long_mxf_index_bench.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail

build=${1:-build}
work=${2:-/tmp/molvane-long-mxf-bench}
frames=${FRAMES:-3000000}
runs=${RUNS:-3}
cli="$build/cli/molvane-cli"
[ -x "$cli" ] || { echo "build molvane-cli in $build first" >&2; exit 1; }
mkdir -p "$work"
export XDG_CACHE_HOME="$work/cache"  # a scan, if any, keeps its index here

template="$work/template.mxf"
[ -s "$template" ] || ffmpeg -hide_banner -loglevel error -y -nostdin -f lavfi \
    -i testsrc=size=64x48:rate=25 -frames:v 4 -c:v mpeg2video -g 1 -pix_fmt yuv422p "$template"
long="$work/long-$frames.mxf"
[ -s "$long" ] || python3 "$(dirname "$0")/make_long_mxf_index.py" "$template" "$frames" "$long"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
peak() { # command...: peak resident KB
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
}
echo "load: $(uptime | sed 's/.*load average: //')"
ours=() theirs=()
for ((i = 0; i < runs; i++)); do  # taking turns
    ours+=("$(peak "$cli" info "$long")")
    theirs+=("$(peak ffprobe -v error -show_streams -show_format "$long")")
done
"$cli" info "$long" 2>/dev/null | grep frames
m=$(median "${ours[@]}")
f=$(median "${theirs[@]}")
echo "$(basename "$long") ($(du -m "$long" | cut -f1) MB): molvane-cli info peak $((m / 1024)) MB," \
    "ffprobe $((f / 1024)) MB, ratio $(echo "scale=2; $m / $f" | bc)"
