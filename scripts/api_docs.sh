#!/usr/bin/env bash
# Builds the API reference with Doxygen from the installed public headers;
# any Doxygen warning fails it:
#   scripts/api_docs.sh [INCLUDE_DIR [OUTPUT_DIR]]
# By default it installs build/release (built first when missing) to
# build/api/stage and writes build/api/html/index.html.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
include=${1:-}
output=$(realpath -m "${2:-$root/build/api}")
if [ -z "$include" ]; then
    [ -f "$root/build/release/build.ninja" ] || bash "$root/scripts/build.sh" "$root/build/release"
    cmake --install "$root/build/release" --prefix "$output/stage" >/dev/null
    include="$output/stage/include"
fi
include=$(realpath "$include")
version=$(sed -n 's/^#define DRIFTGLOW_VERSION_STRING "\(.*\)"$/\1/p' "$include/driftglow/version.h")
rm -rf "$output/html"
mkdir -p "$output"
DRIFTGLOW_API_INPUT="$include" DRIFTGLOW_API_OUTPUT="$output" DRIFTGLOW_API_VERSION="$version" \
    DRIFTGLOW_API_MAINPAGE="$root/docs/api/mainpage.md" \
    DRIFTGLOW_API_FILTER="$root/docs/api/doxygen_filter.py" \
    doxygen "$root/docs/api/Doxyfile"
[ -f "$output/html/index.html" ] || { echo "FAIL: doxygen wrote no $output/html/index.html"; exit 1; }
echo "API reference: $output/html/index.html"
