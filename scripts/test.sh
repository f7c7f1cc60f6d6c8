#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test on a virtual X display.
#   scripts/test.sh             all tests, then the installed-package check
#   scripts/test.sh --sanitize  all tests under AddressSanitizer + UBSan
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

mode=${1:-}
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24")

if [ "$mode" = "--sanitize" ]; then
    dir="$root/build/sanitize"
    bash "$root/scripts/build.sh" "$dir" -DDRIFTGLOW_SANITIZE=ON -DDRIFTGLOW_BUILD_BENCHMARKS=OFF
    # libarchive copes with a failed malloc for an absurd size on a damaged RAR;
    # by default ASan would abort instead.
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j "$jobs")
    exit 0
fi

dir="$root/build/release"
bash "$root/scripts/build.sh" "$dir"
(cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j "$jobs")

# The installed package must serve a project of its own.
stage="$dir/stage"
rm -rf "$stage"
cmake --install "$dir" --prefix "$stage" >/dev/null
cmake -S "$root/tests/consumer" -B "$dir/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage" >/dev/null
cmake --build "$dir/consumer" >/dev/null
"$dir/consumer/driftglow_consumer"
