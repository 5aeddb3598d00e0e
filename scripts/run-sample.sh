#!/usr/bin/env bash
# Runs the main job on the sample clip: builds molvane-cli, makes the clip (once) and
# converts it to a numbered PNG sequence and an average volume. Prints where they went.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh

# --- Desktop program: when a display is available, build and start it here instead. ---
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    gui=build/sample-gui
    cmake -S . -B "$gui" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_GUI=ON \
        -DMOLVANE_TESTS=OFF -DMOLVANE_BENCH=OFF >/dev/null
    cmake --build "$gui" -j "$(nproc)" --target molvane
    mkdir -p sample/gui
    if [ ! -f sample/gui/sample.mp4 ]; then
        ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 \
            -c:v libx264 -pix_fmt yuv420p sample/gui/sample.part.mp4
        mv sample/gui/sample.part.mp4 sample/gui/sample.mp4
    fi
    echo "Starting molvane on $root/sample/gui/sample.mp4 (stills and AVI files land in that folder)."
    exec "$root/$gui/app/molvane" "$root/sample/gui/sample.mp4"
fi
echo "No display available (DISPLAY is unset or does not answer): running the headless job."

build=build/sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVANE_GUI=OFF \
    -DMOLVANE_TESTS=OFF -DMOLVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target molvane-cli
cli="$root/$build/cli/molvane-cli"

# The sample clip: 4 s of a test pattern, 640x360 at 25 frames/s, H.264 in MP4.
clip=sample/clip/sample.mp4
if [ ! -f "$clip" ]; then
    mkdir -p sample/clip
    ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 \
        -c:v libx264 -pix_fmt yuv420p "$clip.part.mp4"
    mv "$clip.part.mp4" "$clip"
fi

# Stills land next to the video and the average in the current folder: work in one
# fresh output folder with a copy of the clip.
out="$root/sample/output"
rm -rf "$out"
mkdir -p "$out"
cp "$clip" "$out/sample.mp4"
cd "$out"

echo "=== molvane-cli info sample.mp4"
"$cli" info sample.mp4
echo "=== molvane-cli sequence sample.mp4"
"$cli" sequence sample.mp4
echo "=== molvane-cli average sample.mp4"
"$cli" average sample.mp4

stills=$(find . -maxdepth 1 -name 'sample.mp4_*.png' | wc -l)
echo
echo "Outputs in $out:"
echo "  $stills stills sample.mp4_0000.png ... (one per frame)"
echo "  sample.mp4.dim and sample.mp4.ima (the average frame)"
