#!/usr/bin/env bash
# Times the average of a long 1080p H.264 clip (1000 frames, a key frame every 250) in one
# process against the same average in K parts run side by side on this machine (plan, the
# parts at once, merge), A B A B, and prints the medians of wall and CPU seconds and their
# ratios. It also times the plan's largest part alone: over the one process, that is the
# wall time K machines would take (plus the merge, timed too), and prints the largest part's
# share of the coded bytes and of the frames. Every merged average is compared with the one
# process's, byte for byte.
#
#   bash bench/parts_bench.sh [repetitions] [parts]      (defaults 5 and 4)
#
# CLI=/path/to/molvane-cli times that build instead of making a Release build here. The
# machine's load is printed before and after: on a shared machine only the ratios mean
# anything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
reps=${1:-5}
parts=${2:-4}

cli=${CLI:-}
if [ -z "$cli" ]; then
    build="$root/build/bench-cli"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_GUI=OFF -DMOLVANE_TESTS=OFF \
        -DMOLVANE_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" --target molvane-cli >/dev/null
    cli="$build/cli/molvane-cli"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/molvane-parts-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A natural-looking picture whose detail grows, so that the GOPs differ in bytes.
ffmpeg -v error -y -f lavfi -i \
    "mandelbrot=size=480x270:rate=25,trim=duration=40,scale=1920:1080:flags=bicubic,format=yuv420p,noise=alls=6:allf=t" \
    -c:v libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p \
    "$work/clip.mp4"
mkdir "$work/one"
"$cli" average "$work/clip.mp4" --out "$work/one" >/dev/null
"$cli" plan "$work/clip.mp4" --parts "$parts" >"$work/plan"

# Runs a command; prints "wall-seconds cpu-seconds" (children included).
measure() {
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>&1 || {
        echo "failed: $*" >&2
        exit 1
    }
    awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time.txt"
}

run_parts() { # the plan's parts at once
    rm -rf "$work/parts"
    mkdir "$work/parts"
    while read -r first last; do
        "$cli" average "$work/clip.mp4" --part "$first-$last" --out "$work/parts" &
    done <"$work/plan"
    wait
}
export -f run_parts
export cli work

largest=$(awk '{print $2 - $1 + 1, $1 "-" $2}' "$work/plan" | sort -n | tail -1 | cut -d' ' -f2)
median() {
    printf "%s\n" "$@" | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "load before: $(uptime)"
declare -a one_wall one_cpu parts_wall parts_cpu merge_wall part_wall
for ((i = 0; i < reps; i++)); do
    read -r w c < <(measure "$cli" average "$work/clip.mp4" --out "$work/one")
    one_wall+=("$w") one_cpu+=("$c")
    read -r w c < <(measure bash -c run_parts)
    parts_wall+=("$w") parts_cpu+=("$c")
    read -r w c < <(measure "$cli" merge "$work/parts"/*.part)
    merge_wall+=("$w")
    cmp "$work/parts/clip.mp4.ima" "$work/one/clip.mp4.ima"
    read -r w c < <(measure "$cli" average "$work/clip.mp4" --part "$largest" --out "$work/parts")
    part_wall+=("$w")
done
echo "load after:  $(uptime)"

# The largest part's share of the coded bytes (the video packets it holds) and frames.
share=$(ffprobe -v error -select_streams v -show_entries packet=pts,size -of csv=p=0 \
    "$work/clip.mp4" | sort -t, -k1,1n | awk -F, -v range="$largest" '
    BEGIN { split(range, r, "-") }
    { n = NR - 1; total += $2; if (n >= r[1] && n <= r[2]) { part += $2; frames++ } }
    END { printf "%.3f of the bytes, %d of %d frames", part / total, frames, NR }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ow=$(median "${one_wall[@]}") oc=$(median "${one_cpu[@]}")
pw=$(median "${parts_wall[@]}") pc=$(median "${parts_cpu[@]}")
mw=$(median "${merge_wall[@]}") lw=$(median "${part_wall[@]}")
echo "plan: $(tr '\n' ' ' <"$work/plan")"
printf "one process:             wall %6.2f s  cpu %6.2f s\n" "$ow" "$oc"
printf "%d parts side by side:    wall %6.2f s  cpu %6.2f s, then the merge %.2f s\n" \
    "$parts" "$pw" "$pc" "$mw"
echo "  over one process: wall $(ratio "$(awk -v a="$pw" -v b="$mw" 'BEGIN{print a+b}')" "$ow")," \
    "cpu $(ratio "$pc" "$oc")"
printf "largest part %s alone: wall %6.2f s (%s)\n" "$largest" "$lw" "$share"
echo "  on $parts machines (largest part, then the merge), over one process:" \
    "$(ratio "$(awk -v a="$lw" -v b="$mw" 'BEGIN{print a+b}')" "$ow")"
