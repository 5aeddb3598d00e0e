#!/usr/bin/env bash
# What opening a large file costs: for 1 GB files (MOV rawvideo, MXF MPEG-2 4:2:2
# intra, MKV MJPEG) the bytes read and the wall time of
#   molvane-cli info             beside  ffprobe -show_streams -show_format
#   molvane-cli frame F 200      beside  ffmpeg -ss 200/rate -i F -frames:v 1
#   molvane-cli sequence F --from 0 --to 4  beside  ffmpeg -i F -frames:v 5
# each on a first opening (no kept index) and a second one (the index kept by the first);
# and for a whole-file conversion, which reads no index first, the bytes read by the time
# its first still is in place and in all, of
#   molvane-cli sequence F                  beside  the same through the index (--from 0,
#                                           as every whole-file run read before) and
#                                           ffmpeg -i F -f null - (every frame decoded)
# Target: bytes read <= 2 x the peer's + 32 MB (for files without a complete frame
# table, on the second opening).
#
# Bytes read: `rchar` of /proc/PID/io, every byte the process and its reaped children
# got from read() whether from the disk or the page cache, so no cache needs dropping.
# Each command runs as the child of a bash that prints its own counters once the child
# is reaped (the kernel adds a reaped child's counters to its parent's); the bare bash's
# own reads (a few KB) are subtracted.
# Usage: bench/open_cost_bench.sh [BUILD_DIR] [WORK_DIR] [KINDS]  (WORK_DIR needs about
# 3.5 GB; it defaults to a folder under /work, since /tmp may be small. KINDS: which files,
# of "mov mxf mkv", the default; only those are made)
set -euo pipefail

build=${1:-build}
work=${2:-/work/molvane-open-cost-bench}
kinds=${3:-mov mxf mkv}
cli="$(realpath "$build/cli/molvane-cli")"
[ -x "$cli" ] || { echo "build molvane-cli in $build first" >&2; exit 1; }
mkdir -p "$work/out"
export XDG_CACHE_HOME="$work/cache"  # the kept indexes of this run only
ff() { ffmpeg -hide_banner -loglevel error -y -nostdin "$@"; }

# About 1 GB each, 1080p at 25 frames a second.
mov="$work/big-rawvideo.mov"
mxf="$work/big-mpeg2-422-intra.mxf"
mkv="$work/big-mjpeg.mkv"
src="testsrc2=size=1920x1080:rate=25"
# Noise keeps the compressed frames large, so 1 GB is fewer frames to encode.
noisy="noise=alls=24:allf=t"
wanted() { [[ " $kinds " == *" $1 "* ]]; }
files=()
if wanted mov; then
    [ -s "$mov" ] || ff -f lavfi -i "$src:duration=10" -c:v rawvideo -pix_fmt uyvy422 "$mov"
    files+=("$mov")
fi
if wanted mxf; then
    [ -s "$mxf" ] || ff -f lavfi -i "$src:duration=28" -vf "$noisy" -c:v mpeg2video \
        -pix_fmt yuv422p -g 1 -q:v 2 -qmin 1 -intra_vlc 1 "$mxf"
    files+=("$mxf")
fi
if wanted mkv; then
    [ -s "$mkv" ] || ff -f lavfi -i "$src:duration=32" -vf "$noisy,format=yuvj420p" -c:v mjpeg \
        -q:v 2 "$mkv"
    files+=("$mkv")
fi

# Runs a command; prints "<MB read> <seconds>".
measure() {
    bash -c 'start=$(date +%s%N); "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
             end=$(date +%s%N)
             awk -v t=$(((end - start) / 1000000)) "/^rchar/ {print \$2, t}" /proc/$$/io' _ "$@"
}
read -r base _ < <(measure true)
row() {  # label, then the command
    local label=$1
    shift
    rm -rf "$work/out"/*
    read -r bytes ms < <(measure "$@")
    printf '  %-34s %9.1f MB %8.2f s\n' "$label" "$(echo "($bytes - $base) / 1000000" | bc -l)" \
        "$(echo "$ms / 1000" | bc -l)"
}

# Runs a command that writes into $work/out; prints "<MB read when the first file there
# was in place> <MB read in all> <seconds>" (stills appear under their names only once
# complete). The command's counters are read while it runs, by a loop of shell builtins
# that read nothing but those counters, once; it waits on an empty FIFO between looks.
tick="$work/tick"
[ -p "$tick" ] || mkfifo "$tick"
measure_first() {
    bash -c 'out=$1 tick=$2; shift 2; exec 9<>"$tick"; start=$(date +%s%N); first=
             "$@" >/dev/null 2>&1 & pid=$!
             while [ -z "$first" ] && kill -0 $pid 2>/dev/null; do
                 files=("$out"/*)
                 if [ -e "${files[0]}" ]; then
                     while read -r key value; do
                         [ "$key" = rchar: ] && first=$value
                     done < /proc/$pid/io
                 else
                     read -r -t 0.01 -u 9 _ || true
                 fi
             done
             wait $pid || echo "failed: $*" >&2
             end=$(date +%s%N)
             awk -v f="${first:--1}" -v t=$(((end - start) / 1000000)) \
                 "/^rchar/ {print f, \$2, t}" /proc/$$/io' _ "$work/out" "$tick" "$@"
}
first_row() {  # label, then the command
    local label=$1
    shift
    rm -rf "$work/out"/*
    read -r first bytes ms < <(measure_first "$@")
    printf '  %-34s %9.1f MB to the first still, %9.1f MB in all %8.2f s\n' "$label" \
        "$(echo "$first / 1000000" | bc -l)" "$(echo "($bytes - $base) / 1000000" | bc -l)" \
        "$(echo "$ms / 1000" | bc -l)"
}

echo "load: $(uptime | sed 's/.*load average: //')"
for f in "${files[@]}"; do
    size=$(stat -c %s "$f")
    rate=$(ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of default=nw=1:nk=1 "$f" | head -n 1)
    at=$(echo "scale=6; 200 / ($rate)" | bc -l)
    echo "== $(basename "$f") ($((size / 1000000)) MB)"
    rm -rf "$XDG_CACHE_HOME"
    for opening in first second; do
        row "molvane-cli info ($opening)" "$cli" info "$f"
    done
    row "ffprobe" ffprobe -v error -show_streams -show_format "$f"
    for opening in first second; do
        [ "$opening" = first ] && rm -rf "$XDG_CACHE_HOME"
        row "molvane-cli frame 200 ($opening)" "$cli" frame "$f" 200 --out "$work/out"
    done
    row "ffmpeg -ss $at -frames:v 1" ffmpeg -v error -nostdin -ss "$at" -i "$f" -frames:v 1 \
        "$work/out/ff.png"
    for opening in first second; do
        [ "$opening" = first ] && rm -rf "$XDG_CACHE_HOME"
        row "molvane-cli sequence 0..4 ($opening)" "$cli" sequence "$f" --from 0 --to 4 \
            --out "$work/out"
    done
    row "ffmpeg -frames:v 5" ffmpeg -v error -nostdin -i "$f" -frames:v 5 "$work/out/ff_%04d.png"
    # Whole file: JPEG stills, so that the stills' compression does not drown the reading.
    rm -rf "$XDG_CACHE_HOME"
    first_row "molvane-cli sequence (whole)" "$cli" sequence "$f" --format jpeg --out "$work/out"
    rm -rf "$XDG_CACHE_HOME"
    first_row "molvane-cli sequence --from 0" "$cli" sequence "$f" --from 0 --format jpeg \
        --out "$work/out"
    row "ffmpeg -f null (every frame)" ffmpeg -v error -nostdin -i "$f" -f null -
done
