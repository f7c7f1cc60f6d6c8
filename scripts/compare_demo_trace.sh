#!/usr/bin/env bash
# Whether two builds of the demo make the same GL calls at start-up: each is
# run under apitrace on a virtual display until its first frame begins, and
# the dumps are compared with pointer values left out. For changes that
# must not touch the call sequence (the start-up textures going through the
# batch loader, say).
#   scripts/compare_demo_trace.sh DEMO_BEFORE DEMO_AFTER [RUN_DIR]
# RUN_DIR is the demo's data folder (default: build/release's). Status 0
# when the sequences agree; otherwise the difference is printed.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bash "$0" "$@"
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
before=$(realpath "$1")
after=$(realpath "$2")
run=$(realpath "${3:-$root/build/release/data/demo/driftglow}")
command -v apitrace >/dev/null || { echo "compare_demo_trace.sh: needs apitrace (Debian's apitrace)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

startup() {  # DEMO OUT: the calls up to the first frame's glClear
    (cd "$run" && apitrace trace --api gl -o "$work/t.trace" "$1" >/dev/null 2>&1) &
    local pid=$! wid
    wid=$(timeout 20 xdotool search --sync --name '^OpenGL Driftglow example$' | head -n 1)
    sleep 1
    xdotool key --window "$wid" q 2>/dev/null || true
    wait "$pid" || true
    apitrace dump --color=never "$work/t.trace" | tail -n +2 | sed -n '1,/glClear(/p' |
        sed -E 's/^[0-9]+ //; s/0x[0-9a-f]+/PTR/g' >"$2"
    rm -f "$work/t.trace"
}

startup "$before" "$work/before.txt"
startup "$after" "$work/after.txt"
echo "before: $(wc -l <"$work/before.txt") calls, after: $(wc -l <"$work/after.txt") calls"
grep -q 'glGenTextures' "$work/before.txt" || { echo "no texture was made at start-up: no trace?" >&2; exit 1; }
diff "$work/before.txt" "$work/after.txt" && echo "same GL calls in the same order"
