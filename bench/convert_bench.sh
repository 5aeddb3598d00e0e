#!/usr/bin/env bash
# Times molvane-cli against the ffmpeg command on the same 1080p H.264 clip (250 frames)
# in one run and prints the ratios with the peak memory of every run. The peak memory of
# molvane-cli is measured again on a clip twice as long: it must not grow with the length.
#
#   bash bench/convert_bench.sh [repetitions]    (default 3; the best time of each counts)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
reps=${1:-3}

build="$root/build/bench-cli"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_GUI=OFF -DMOLVANE_TESTS=OFF \
    -DMOLVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target molvane-cli >/dev/null
cli="$build/cli/molvane-cli"

work=$(mktemp -d "${TMPDIR:-/tmp}/molvane-convert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
make_clip() { # seconds, path
    ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$1" \
        -c:v libx264 -pix_fmt yuv420p "$2"
}
make_clip 10 "$work/clip.mp4"
make_clip 20 "$work/long.mp4"

# Runs a command in $work/run (emptied first, holding the clip as clip.mp4 or long.mp4);
# prints "seconds peak-KiB".
measure() { # clip, command...
    local clip=$1
    shift
    rm -rf "$work/run"
    mkdir "$work/run"
    ln "$work/$clip" "$work/run/$clip"
    (cd "$work/run" && /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1) || {
        echo "failed: $*" >&2
        exit 1
    }
    cat "$work/time.txt"
}

# Best wall time of $reps runs (taking turns with the other side) and the largest peak.
declare -A best peak
run_pair() { # name, clip, molvane args | ffmpeg args (separated by "--")
    local name=$1 clip=$2
    shift 2
    local ours=() theirs=() side=ours
    for a in "$@"; do
        if [ "$a" = "--" ]; then side=theirs; continue; fi
        if [ $side = ours ]; then ours+=("$a"); else theirs+=("$a"); fi
    done
    for ((i = 0; i < reps; i++)); do
        for who in ours theirs; do
            local cmd=("${ours[@]}")
            if [ $who = theirs ]; then cmd=("${theirs[@]}"); fi
            read -r secs kib < <(measure "$clip" "${cmd[@]}")
            local key="$name.$who"
            if [ -z "${best[$key]:-}" ] || awk "BEGIN{exit !($secs < ${best[$key]})}"; then
                best[$key]=$secs
            fi
            if [ -z "${peak[$key]:-}" ] || [ "$kib" -gt "${peak[$key]}" ]; then
                peak[$key]=$kib
            fi
        done
    done
}

run_pair sequence clip.mp4 "$cli" sequence clip.mp4 -- \
    ffmpeg -v error -i clip.mp4 -pix_fmt rgb24 -compression_level 1 out_%04d.png
run_pair average clip.mp4 "$cli" average clip.mp4 -- \
    ffmpeg -v error -i clip.mp4 -pix_fmt bgr24 -f null -
# molvane-cli's default MJPEG quality is qscale 3 on full-range 4:2:0.
run_pair avi-mjpeg clip.mp4 "$cli" avi clip.mp4 --codec mjpeg -- \
    ffmpeg -v error -i clip.mp4 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p out.avi

# Peak memory on the clip twice as long.
declare -A longpeak
for job in "sequence long.mp4" "average long.mp4" "avi long.mp4 --codec mjpeg"; do
    read -r _ kib < <(measure long.mp4 "$cli" $job)
    longpeak[${job%% *}]=$kib
done

echo
echo "1080p H.264, 250 frames; best of $reps runs; on $(nproc) cores"
printf "%-10s %10s %10s %7s %7s %13s %13s %15s\n" job molvane-s ffmpeg-s ratio target \
    molvane-MB ffmpeg-MB molvane-MB-x2
status=0
for row in "sequence:0.9:sequence" "average:1.2:average" "avi-mjpeg:1.0:avi"; do
    IFS=: read -r name target longkey <<<"$row"
    ours=${best[$name.ours]} theirs=${best[$name.theirs]}
    ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $theirs}")
    mb=$((peak[$name.ours] / 1024))
    fmb=$((peak[$name.theirs] / 1024))
    lmb=$((longpeak[$longkey] / 1024))
    printf "%-10s %10s %10s %6sx %6sx %13s %13s %15s\n" "$name" "$ours" "$theirs" "$ratio" \
        "$target" "$mb" "$fmb" "$lmb"
    if awk "BEGIN{exit !($ratio > $target)}"; then status=1; fi
    if [ "$mb" -gt 300 ] || [ "$lmb" -gt 300 ]; then status=1; fi
done
echo "(molvane-MB-x2: peak memory on the 500-frame clip; every peak must stay under 300 MB)"
exit $status
