#!/usr/bin/env bash
# Installs the Debian packages Driftglow builds, runs and tests with, if any
# are missing. Sourced by demo.sh and test.sh.
set -euo pipefail

driftglow_packages=(
    cmake ninja-build g++ pkg-config
    freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri
    libjpeg-dev libpng-dev zlib1g-dev libarchive-dev libdeflate-dev libb2-dev libzip-dev
    libgtest-dev libbenchmark-dev libstb-dev libturbojpeg0-dev python3 clang libclang-rt-14-dev
    xvfb xauth xdotool x11-apps imagemagick zip
)

missing=()
for p in "${driftglow_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
