#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while
# from seeds the fixture writers make.   scripts/fuzz.sh [SECONDS per target]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
seconds=${1:-30}
dir="$root/build/fuzz"
CC=clang CXX=clang++ bash "$root/scripts/build.sh" "$dir" -DDRIFTGLOW_BUILD_FUZZERS=ON \
    -DDRIFTGLOW_BUILD_TESTS=OFF -DDRIFTGLOW_BUILD_DEMO=OFF -DDRIFTGLOW_BUILD_BENCHMARKS=OFF
seeds="$dir/seeds"
rm -rf "$seeds"
"$dir/fuzz/make_fuzz_seeds" "$seeds"
export ASAN_OPTIONS=detect_leaks=1
for target in zip rar bmp tga dds jpeg png; do
    corpus="$dir/corpus/$target"
    mkdir -p "$corpus"
    echo "fuzzing $target for ${seconds}s"
    seeds_of=("$seeds/$target")
    case $target in bmp|tga|dds|jpeg|png) seeds_of+=("$root/tests/data/malformed") ;; esac
    "$dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=262144 \
        -print_final_stats=1 "$corpus" "${seeds_of[@]}" 2>&1 | tail -n 12
done
