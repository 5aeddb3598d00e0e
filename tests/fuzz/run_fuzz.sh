#!/usr/bin/env bash
# Builds the fuzz target with clang, makes a seed corpus of tiny clips in several
# containers, replays the kept regression inputs, then fuzzes for a while.
#   tests/fuzz/run_fuzz.sh [build dir] [seconds]
# Fails when an input crashes, leaks or hangs; the input is kept in <build dir>/artifacts.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build/fuzz}
seconds=${2:-60}
here=tests/fuzz

# The project with MOLVANE_FUZZ (the fuzz preset's settings), building only the target.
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
cmake --build "$dir" -j "$(nproc)" --target fuzz_open_run_seek
fuzzer="$dir/tests/fuzz/fuzz_open_run_seek"

# Seeds: a few frames at a tiny size, so that mutations reach the coded pictures.
seeds="$dir/seeds"
mkdir -p "$seeds"
make_seed() { # name, ffmpeg output options...
    local name=$1
    shift
    [ -s "$seeds/$name" ] && return
    ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 3 "$@" "$seeds/$name"
}
make_seed ffv1.avi -c:v ffv1 -pix_fmt bgr0
make_seed mjpeg.avi -c:v mjpeg -pix_fmt yuvj420p
make_seed rawvideo.avi -c:v rawvideo -pix_fmt bgr24
make_seed h264.mp4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make_seed h264.mkv -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p
make_seed mpeg2.mpg -c:v mpeg2video -pix_fmt yuv420p
make_seed mpeg4.mov -c:v mpeg4 -pix_fmt yuv420p

# Inputs that once crashed or hung must now pass: among them (broken-*) the robustness
# tests' corpus of broken files (tests/robust/support/BrokenFiles.cpp), as written from
# its 64 x 48, 8-frame clips.
status=0
shopt -s nullglob
regressions=("$here"/regressions/*)
if [ ${#regressions[@]} -gt 0 ]; then
    "$fuzzer" -timeout=30 -rss_limit_mb=3072 "${regressions[@]}" || status=1
fi

corpus="$dir/corpus"
artifacts="$dir/artifacts"
mkdir -p "$corpus" "$artifacts"
# A fixed seed and a bound on both runs and time keep the test command repeatable.
"$fuzzer" "$corpus" "$seeds" -seed=1 -runs="${FUZZ_RUNS:-1500}" -max_total_time="$seconds" \
    -max_len=16384 -timeout=30 \
    -rss_limit_mb=3072 -print_final_stats=1 -artifact_prefix="$artifacts/" || status=1
exit $status
