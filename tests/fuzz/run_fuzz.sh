#!/usr/bin/env bash
# Builds the fuzz targets with clang, makes their seed corpora (tiny clips and the kept
# indexes of some), replays the kept regression inputs, then fuzzes each target for a while.
#   tests/fuzz/run_fuzz.sh [build dir] [seconds per target] [target...]
# Targets: fuzz_open_run_seek (any bytes through the document, a few inputs a second, bounded
# by runs too), fuzz_mxf_index_table, fuzz_mov_composition_table, fuzz_kept_index (one index
# reader each, from memory); all of them by default.
# Fails when an input crashes, leaks or hangs; the input is kept in <build dir>/artifacts.
# At the end each target prints its executions a second and its coverage (cov: edges).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build/fuzz}
seconds=${2:-60}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_open_run_seek fuzz_mxf_index_table fuzz_mov_composition_table fuzz_kept_index)
fi
here=tests/fuzz

# The project with MOLVANE_FUZZ (the fuzz preset's settings), building only the targets.
options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DMOLVANE_FUZZ=ON -DMOLVANE_GUI=OFF -DMOLVANE_TESTS=OFF)
generator="Unix Makefiles"
if command -v ninja >/dev/null 2>&1; then generator=Ninja; fi
options+=(-G "$generator")
if command -v ccache >/dev/null 2>&1; then
    options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# A build with MOLVANE_FUZZ on is used as it is configured (scripts/test.sh fuzzes from its
# AddressSanitizer build); a folder without a build is configured here.
cache="$dir/CMakeCache.txt"
if [ ! -f "$cache" ]; then
    cmake -S . -B "$dir" "${options[@]}" >/dev/null
elif ! grep -q '^MOLVANE_FUZZ:BOOL=ON$' "$cache"; then
    echo "$dir: a build without MOLVANE_FUZZ; give another folder" >&2
    exit 2
fi
# molvane-cli keeps the indexes the kept-index target starts from.
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" molvane-cli

# Seeds: a few frames at a tiny size, so that mutations reach the tables and coded pictures.
seeds="$dir/seeds"
mkdir -p "$seeds"/{video,mxf,mov,kept}
make_seed() { # folder/name, ffmpeg output options...
    local name=$1
    shift
    [ -s "$seeds/$name" ] && return
    ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 12 "$@" "$seeds/$name"
}
make_seed video/ffv1.avi -c:v ffv1 -pix_fmt bgr0
make_seed video/mjpeg.avi -c:v mjpeg -pix_fmt yuvj420p
make_seed video/rawvideo.avi -c:v rawvideo -pix_fmt bgr24
make_seed video/h264.mp4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make_seed video/h264.mkv -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p
make_seed video/mpeg2.mpg -c:v mpeg2video -pix_fmt yuv420p
make_seed video/mpeg4.mov -c:v mpeg4 -pix_fmt yuv420p
make_seed video/mpeg4-bframes.avi -c:v mpeg4 -bf 2 -pix_fmt yuv420p
# MXF: a long GOP with B-pictures, intra 4:2:0 and intra 4:2:2, each with its index table.
make_seed mxf/long-gop.mxf -c:v mpeg2video -g 6 -bf 2 -pix_fmt yuv420p
make_seed mxf/intra.mxf -c:v mpeg2video -g 1 -pix_fmt yuv420p
make_seed mxf/intra-422.mxf -c:v mpeg2video -g 1 -pix_fmt yuv422p
# MP4/MOV with B-frames as x264's medium preset codes them (more than one reference frame:
# the only kind whose tables are read rather than scanned), with composition offsets of
# version 0 and 1, fragmented, and with an edit list that cuts the start; MPEG-4 part 2.
x264=(-c:v libx264 -preset medium -bf 3 -pix_fmt yuv420p)
make_seed mov/h264-ctts0.mp4 "${x264[@]}"
make_seed mov/h264-ctts1.mp4 "${x264[@]}" -movflags negative_cts_offsets
make_seed mov/h264.mov "${x264[@]}"
make_seed mov/h264-fragmented.mp4 "${x264[@]}" -movflags frag_keyframe+empty_moov
[ -s "$seeds/mov/h264-edit-list.mp4" ] ||
    ffmpeg -v error -y -ss 0.2 -i "$seeds/mov/h264-ctts0.mp4" -c copy "$seeds/mov/h264-edit-list.mp4"
make_seed mov/mpeg4-bframes.mp4 -c:v mpeg4 -bf 2 -pix_fmt yuv420p
# Kept indexes: those molvane-cli keeps for clips that only a scan indexes.
if [ -z "$(ls -A "$seeds/kept")" ]; then
    kept=$(mktemp -d)
    for clip in "$seeds"/video/{h264.mkv,mpeg4-bframes.avi,mpeg2.mpg} "$seeds"/mxf/long-gop.mxf; do
        XDG_CACHE_HOME="$kept" MOLVANE_NO_INDEX_CACHE= "$dir/cli/molvane-cli" info "$clip" \
            >/dev/null 2>&1 || true
    done
    for index in "$kept"/molvane/*.index; do
        [ -e "$index" ] && cp "$index" "$seeds/kept/"
    done
    rm -rf "$kept"
fi
corpus_of() { # target: its seed folders
    case "$1" in
    fuzz_open_run_seek) echo "$seeds/video $seeds/mxf $seeds/mov" ;;
    fuzz_mxf_index_table) echo "$seeds/mxf $here/regressions" ;;
    fuzz_mov_composition_table) echo "$seeds/mov $here/regressions" ;;
    fuzz_kept_index) echo "$seeds/kept" ;;
    esac
}

# Inputs that once crashed or hung must now pass: among them (broken-*) the robustness
# tests' corpus of broken files (tests/robust/support/BrokenFiles.cpp), as written from
# its 64 x 48, 8-frame clips, and files made by hand against the index readers.
status=0
shopt -s nullglob
regressions=("$here"/regressions/*)
artifacts="$dir/artifacts"
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
    fuzzer="$dir/tests/fuzz/$target"
    echo "=== $target"
    if [ ${#regressions[@]} -gt 0 ]; then
        "$fuzzer" -timeout=30 -rss_limit_mb=3072 "${regressions[@]}" >"$dir/$target.replay.log" 2>&1 ||
            { cat "$dir/$target.replay.log"; status=1; }
    fi
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    read -r -a seed_dirs <<<"$(corpus_of "$target")"
    # A fixed seed and a bound on time (and, for the slow target, on runs) keep the test
    # command repeatable.
    limit=()
    if [ "$target" = fuzz_open_run_seek ]; then limit=(-runs="${FUZZ_RUNS:-1500}"); fi
    "$fuzzer" "$corpus" "${seed_dirs[@]}" -seed=1 "${limit[@]}" -max_total_time="$seconds" \
        -max_len=65536 -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" >"$dir/$target.log" 2>&1 || {
        tail -n 40 "$dir/$target.log"
        status=1
    }
    # The last status line (executions a second, coverage) and the stats.
    grep -E '^#[0-9]+' "$dir/$target.log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$dir/$target.log" || true
done
exit $status
