#!/usr/bin/env bash
# Installs the Debian packages Driftglow needs, if any are missing.
#   scripts/setup.sh          everything the tests, fuzzers and benchmarks use
#   scripts/setup.sh --demo   only what building and running the demo needs
#                             (and a virtual X server when there is no display)
set -euo pipefail

# What the libraries link, and what builds them.
framework_packages=(
    cmake ninja-build g++ pkg-config libstb-dev
    freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri
    libjpeg-dev libpng-dev zlib1g-dev libarchive-dev libdeflate-dev libb2-dev
    libbz2-dev liblzma-dev libzstd-dev
)
# The demo's headless run: a virtual display, keys, and its window saved
# by tools/window_shot (Xlib).
headless_packages=(xvfb xauth xdotool libx11-dev)
# Tests, benchmarks and fuzzers: peers, reference decoders and tools; the
# Debian package's dependencies (dpkg-shlibdeps), the API reference, and EGL
# for the headless GL tests (the libraries build without it).
test_packages=(
    libzip-dev libgtest-dev libbenchmark-dev libstb-dev libdevil-dev libturbojpeg0-dev python3 clang libclang-rt-14-dev
    libsoil-dev libphysfs-dev libspng-dev python3-matplotlib x11-apps imagemagick zip libarchive-tools apitrace
    dpkg-dev doxygen astcenc libegl-dev libegl-mesa0
)

if [ "${1:-}" = "--demo" ]; then
    wanted=("${framework_packages[@]}")
    [ -n "${DISPLAY:-}" ] || wanted+=("${headless_packages[@]}")
else
    wanted=("${framework_packages[@]}" "${headless_packages[@]}" "${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
