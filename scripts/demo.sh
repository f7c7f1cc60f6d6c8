#!/usr/bin/env bash
# Sets the machine up, builds and runs the demo. With a display the window
# opens; without one (no DISPLAY) the demo draws on a virtual X server for a
# few seconds, its window is saved to SCREENSHOT (default
# driftglow-screenshot.png) and it is quit with the q key.
#   scripts/demo.sh [SCREENSHOT]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" --demo
# Only the libraries, the demo and its data: no tests, benchmarks or examples.
dir="$root/build/demo"
bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DDRIFTGLOW_BUILD_TESTS=OFF \
    -DDRIFTGLOW_BUILD_BENCHMARKS=OFF -DDRIFTGLOW_BUILD_EXAMPLES=OFF -DDRIFTGLOW_BUILD_FUZZERS=OFF
demo="$dir/app/driftglow"
# The demo reads ../../Textures/* and its mask and shaders from here.
cd "$dir/data/demo/driftglow"

if [ -n "${DISPLAY:-}" ]; then
    exec "$demo"
fi

shot=$(cd "$OLDPWD" && realpath -m "${1:-driftglow-screenshot.png}")
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$root/scripts/headless_run.sh" "$demo" "$shot"
echo "Screenshot written to $shot"
