#!/usr/bin/env bash
# Installs the Debian packages Molvane needs to build, test and benchmark.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libwxgtk3.2-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libpng-dev libjpeg-dev zlib1g-dev libdeflate-dev libisal-dev
    ffmpeg python3-pil
    xvfb xauth xdotool x11-utils imagemagick xclip
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    time ccache ninja-build lld parallel
    slurm-wlm munge
    dpkg-dev lintian desktop-file-utils appstream openbox
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
