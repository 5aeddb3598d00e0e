#!/usr/bin/env bash
# Times molvane-cli against the ffmpeg command doing the same job on the same 1080p H.264
# clip (250 frames, 10 s) and prints, per job: the median wall time of each side, the ratio,
# the median CPU seconds (user + sys) of each side, the peak memory of each side (GNU time),
# and our peak memory on a clip twice as long (it must not grow with the length).
#
#   bash bench/convert_bench.sh [repetitions]      (default 5; the sides alternate A B A B)
#
# JOBS="sequence average" times only the jobs named (of frame info sequence average average100
# avi-mjpeg avi-ffv1 stats); all of them without it. average100 is the average of a 100-frame
# clip. stats is timed against ffmpeg's signalstats filter, measuring every frame afresh
# (--no-index-cache: nothing measured before is read).
# SOURCE=natural makes the clips from a natural-looking picture (a moving mandelbrot view,
# scaled up, with a little grain) instead of testsrc2's test pattern, which compresses far
# better than pictures people bring.
# The sequence job also prints the total size of the stills of each side, and of the ffmpeg
# command's stills at its default level.
# CLI=/path/to/molvane-cli times that build instead of making a Release build here.
# BASELINE=/path/to/molvane-cli adds a third side, an earlier build of the program, timed in
# the same rotation, so that the table also shows what the changes since then gained.
# The machine's load is printed before and after: on a shared machine compare CPU seconds
# as well as wall times.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
reps=${1:-5}
baseline=${BASELINE:-}
jobs=" ${JOBS:-frame info sequence average average100 avi-mjpeg avi-ffv1 stats} "
source=${SOURCE:-testsrc2}

cli=${CLI:-}
if [ -z "$cli" ]; then
    build="$root/build/bench-cli"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_GUI=OFF -DMOLVANE_TESTS=OFF \
        -DMOLVANE_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target molvane-cli >/dev/null
    cli="$build/cli/molvane-cli"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/molvane-convert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
make_clip() { # seconds, path
    local picture="testsrc2=size=1920x1080:rate=25:duration=$1"
    if [ "$source" = natural ]; then
        picture="mandelbrot=size=480x270:rate=25,trim=duration=$1,scale=1920:1080:flags=bicubic"
        picture="$picture,format=yuv420p,noise=alls=6:allf=t"
    fi
    ffmpeg -v error -y -f lavfi -i "$picture" -c:v libx264 -pix_fmt yuv420p "$2"
}
make_clip 10 "$work/clip.mp4"
make_clip 20 "$work/long.mp4"
make_clip 4 "$work/short.mp4"

# Runs a command in $work/run (emptied first, holding the clip under its own name); prints
# "wall-seconds cpu-seconds peak-KiB".
measure() { # clip, command...
    local clip=$1
    shift
    rm -rf "$work/run"
    mkdir "$work/run"
    ln "$work/$clip" "$work/run/$clip"
    (cd "$work/run" && /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>&1) || {
        echo "failed: $*" >&2
        exit 1
    }
    awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$work/time.txt"
}

# The total size of the stills of the last run.
png_bytes() {
    find "$work/run" -name '*.png' -printf '%s\n' | awk '{s += $1} END {print s + 0}'
}

median() { # numbers...
    printf "%s\n" "$@" | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Per job and side: the wall and CPU times of every run, and the largest peak.
declare -A walls cpus peak bytes
sides=(ours theirs)
if [ -n "$baseline" ]; then sides+=(before); fi

run_job() { # name, clip, molvane args... -- ffmpeg command...
    local name=$1 clip=$2
    shift 2
    [[ $jobs == *" $name "* ]] || return 0
    local args=() theirs=() side=args
    for a in "$@"; do
        if [ "$a" = "--" ]; then side=theirs; continue; fi
        if [ $side = args ]; then args+=("$a"); else theirs+=("$a"); fi
    done
    for ((i = 0; i < reps; i++)); do
        for who in "${sides[@]}"; do
            local cmd
            case $who in
            ours) cmd=("$cli" "${args[@]}") ;;
            before) cmd=("$baseline" "${args[@]}") ;;
            theirs) cmd=("${theirs[@]}") ;;
            esac
            read -r secs cpu kib < <(measure "$clip" "${cmd[@]}")
            local key="$name.$who"
            bytes[$key]=$(png_bytes)
            walls[$key]="${walls[$key]:-} $secs"
            cpus[$key]="${cpus[$key]:-} $cpu"
            if [ -z "${peak[$key]:-}" ] || [ "$kib" -gt "${peak[$key]}" ]; then
                peak[$key]=$kib
            fi
        done
    done
}

load_before=$(uptime | sed 's/.*load average: //')
# One still in the last third of the clip: frame 200 is at 8 s.
run_job frame clip.mp4 frame clip.mp4 200 -- \
    ffmpeg -v error -ss 8 -i clip.mp4 -frames:v 1 out.png
run_job info clip.mp4 info clip.mp4 -- \
    ffprobe -v error -show_format -show_streams clip.mp4
run_job sequence clip.mp4 sequence clip.mp4 -- \
    ffmpeg -v error -i clip.mp4 -pix_fmt rgb24 -compression_level 1 out_%04d.png
run_job average clip.mp4 average clip.mp4 -- \
    ffmpeg -v error -i clip.mp4 -pix_fmt bgr24 -f null -
run_job average100 short.mp4 average short.mp4 -- \
    ffmpeg -v error -i short.mp4 -pix_fmt bgr24 -f null -
# molvane-cli's default MJPEG quality is qscale 3 on full-range 4:2:0.
run_job avi-mjpeg clip.mp4 avi clip.mp4 --codec mjpeg -- \
    ffmpeg -v error -i clip.mp4 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p out.avi
# FFV1 keeps the decoder's own 4:2:0 pictures exactly: version 3 (sliced) on the decoder's
# format, as ffmpeg writes it without a -pix_fmt.
run_job avi-ffv1 clip.mp4 avi clip.mp4 --codec ffv1 -- \
    ffmpeg -v error -i clip.mp4 -c:v ffv1 -level 3 out.avi

run_job stats clip.mp4 stats clip.mp4 --no-index-cache -- \
    ffmpeg -v error -i clip.mp4 -vf signalstats -f null -

# Peak memory on the clip twice as long.
declare -A longpeak
for job in "sequence:sequence long.mp4" "average:average long.mp4" \
    "avi-mjpeg:avi long.mp4 --codec mjpeg" "avi-ffv1:avi long.mp4 --codec ffv1" \
    "frame:frame long.mp4 450" "info:info long.mp4" "stats:stats long.mp4 --no-index-cache"; do
    [[ $jobs == *" ${job%%:*} "* ]] || continue
    # shellcheck disable=SC2086
    read -r _ _ kib < <(measure long.mp4 "$cli" ${job#*:})
    longpeak[${job%%:*}]=$kib
done
load_after=$(uptime | sed 's/.*load average: //')
if [[ $jobs == *" sequence "* ]]; then
    measure clip.mp4 ffmpeg -v error -i clip.mp4 -pix_fmt rgb24 out_%04d.png >/dev/null
    ffmpeg_default_bytes=$(png_bytes)
fi

echo
echo "1080p H.264 $source, 250 frames; median of $reps runs taking turns; $(nproc) cores"
echo "load average before: $load_before; after: $load_after"
printf "%-10s %8s %8s %7s %7s %8s %8s %7s %7s %8s" job ours-s ffmpeg-s ratio target \
    ours-cpu ffm-cpu ours-MB ffm-MB ours-MBx2
if [ -n "$baseline" ]; then printf " %9s %10s" before-s before-cpu; fi
echo
status=0
# job:target ratio (info: a target in seconds of our wall time)
for row in sequence:0.6 average:1.05 average100:1.05 avi-mjpeg:0.75 avi-ffv1:0.9 frame:1.0 \
    info:0.15s stats:1.0; do
    IFS=: read -r name target <<<"$row"
    [[ $jobs == *" $name "* ]] || continue
    # shellcheck disable=SC2086
    ours=$(median ${walls[$name.ours]})
    # shellcheck disable=SC2086
    theirs=$(median ${walls[$name.theirs]})
    # shellcheck disable=SC2086
    ocpu=$(median ${cpus[$name.ours]})
    # shellcheck disable=SC2086
    tcpu=$(median ${cpus[$name.theirs]})
    ratio=$(awk "BEGIN{printf \"%.2f\", $ours / $theirs}")
    mb=$((peak[$name.ours] / 1024))
    fmb=$((peak[$name.theirs] / 1024))
    lmb=$((${longpeak[$name]:-0} / 1024))
    printf "%-10s %8s %8s %6sx %7s %8s %8s %7s %7s %8s" "$name" "$ours" "$theirs" "$ratio" \
        "$target" "$ocpu" "$tcpu" "$mb" "$fmb" "$lmb"
    if [ -n "$baseline" ]; then
        # shellcheck disable=SC2086
        printf " %9s %10s" "$(median ${walls[$name.before]})" "$(median ${cpus[$name.before]})"
    fi
    echo
    if [ "${target%s}" != "$target" ]; then
        if awk "BEGIN{exit !($ours > ${target%s})}"; then status=1; fi
    elif awk "BEGIN{exit !($ratio > $target)}"; then
        status=1
    fi
    # Flat: on the clip twice as long our peak grows by no more than a twentieth.
    if [ "$lmb" -gt $((mb + mb / 20)) ]; then status=1; fi
    # Our peak within the ffmpeg command's for the same job (info: ffprobe's is no measure).
    if [ "$name" != info ] && [ "$mb" -gt "$fmb" ]; then status=1; fi
done
if [[ $jobs == *" sequence "* ]]; then
    echo "stills in all: ours ${bytes[sequence.ours]} bytes, ffmpeg -compression_level 1" \
        "${bytes[sequence.theirs]}, ffmpeg at its default level $ffmpeg_default_bytes"
    if [ "${bytes[sequence.ours]}" -gt "${bytes[sequence.theirs]}" ]; then status=1; fi
fi
echo "(average's ffmpeg side is decode + BGR24 conversion, average100 the same on 100 frames;"
echo " stats' is ffmpeg -vf signalstats -f null -;"
echo " info's target is 0.15 s of our wall time, its ffmpeg side ffprobe; ours-MBx2: our peak"
echo " on the 500-frame clip, at most a twentieth above ours-MB)"
exit $status
