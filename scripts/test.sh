#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test on a virtual X display.
#   scripts/test.sh             all tests (the GL ones on GLX), again with no X
#                               display (GL on a headless EGL context), the GL
#                               tests in a core profile, then the installed-
#                               package checks
#   scripts/test.sh --sanitize  all tests under AddressSanitizer + UBSan
#   scripts/test.sh --release   all tests in an optimised Release (-O3) build
#   scripts/test.sh --tsan      the thread tests (label threads) under ThreadSanitizer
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

if [ "$mode" = "--tsan" ]; then
    dir="$root/build/tsan"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRIFTGLOW_WERROR=ON -DDRIFTGLOW_TSAN=ON \
        -DDRIFTGLOW_BUILD_BENCHMARKS=OFF -DDRIFTGLOW_BUILD_EXAMPLES=OFF >/dev/null
    # Only the thread tests' binaries: the rest of the suite has no threads.
    cmake --build "$dir" --target driftglow_threads_tests
    # io_sync=0: without it every read and write call counts as a point where
    # threads meet, which hides races between loads (two first loads racing
    # for the loader registry went unseen). Any report fails the test.
    export TSAN_OPTIONS="io_sync=0 halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/sanitizer/tsan.supp"
    # Without TZ, glibc checks /etc/localtime at every local-time conversion
    # (libarchive makes one per RAR header) and replaces its copy of the name
    # under a lock TSan cannot see. The suppressions name those functions, but
    # a libc without debug symbols (a fresh machine) gives TSan no names.
    export TZ="${TZ:-UTC}"
    (cd "$dir" && "${xvfb[@]}" ctest --output-on-failure -j "$jobs" -L threads)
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
# No X server at all: the GL tests on a headless EGL compatibility context,
# those that drive windows skipped; then the GL tests in a 4.5 core profile.
(cd "$dir" && env -u DISPLAY ctest --output-on-failure -j "$jobs")
(cd "$dir" && env -u DISPLAY DRIFTGLOW_TEST_CONTEXT=core45 ctest --output-on-failure -j "$jobs" -L gl)

# The installed package, static and shared, with CMake and pkg-config: the
# consumer project, the examples and the installed demo.
bash "$root/scripts/check_install.sh" "$dir"
