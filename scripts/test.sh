#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test on a virtual X display.
#   scripts/test.sh             all tests, then the installed-package checks
#   scripts/test.sh --sanitize  all tests under AddressSanitizer + UBSan
#   scripts/test.sh --release   all tests in an optimised Release (-O3) build
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"

mode=${1:-}
jobs=$(nproc)
# -noreset: Xvfb otherwise resets when its last client leaves, and a demo
# that connects during the reset fails to open the display.
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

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

if [ "$mode" = "--release" ]; then
    dir="$root/build/release-o3"
    bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release
    (cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j "$jobs")
    exit 0
fi

dir="$root/build/release"
bash "$root/scripts/build.sh" "$dir"
(cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j "$jobs")

# The installed package, static and shared, with CMake and pkg-config: the
# consumer project, the examples and the installed demo.
bash "$root/scripts/check_install.sh" "$dir"
