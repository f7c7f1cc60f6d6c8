#!/usr/bin/env bash
# The benchmark suite, in one command:
#
#   bash scripts/bench.sh           build in Release (build/bench), run every
#                                   benchmark, write docs/benchmarks.md and
#                                   docs/benchmarks.png (every case's ratio)
#                                   and docs/benchmarks.svg (the level's curve)
#   bash scripts/bench.sh --smoke   build, run every benchmark once on its
#                                   smallest size and check that none failed
#                                   (what CI runs; the report goes to
#                                   build/bench/results, docs/ is left alone)
#
# Settings through the environment:
#   BENCH_REPETITIONS  repetitions of each benchmark (default 5)
#   BENCH_MIN_TIME     seconds per repetition (default 0.2)
#   BENCH_FILTER       a --benchmark_filter regex (default: all)
#   BENCH_CPUS         a taskset CPU list to pin the runs to (default: CPUs 2
#                      to 9, fewer on a smaller machine: the report's setting;
#                      "none" runs unpinned)
#   BENCH_CLOCK        real (default) or cpu: which time the report compares;
#                      cpu (the benchmark thread's CPU time; GL cases stay on the wall clock) suits a busy
#                      machine, where wall-clock times mostly measure waiting
#
# Every executable build/bench/bench/*_benchmark runs under xvfb-run with
#   --benchmark_repetitions=N --benchmark_enable_random_interleaving=true
#   --benchmark_format=json
# so ours and the peers alternate, and its JSON goes to
# build/bench/results/NAME.json; bench/report.py turns the folder into the
# report (ratio = peer median time / ours, above 1 we are faster).
#
# Runs at several environment settings: a binary that must start with
# variables set before its GL context exists lists its settings in
# bench/NAME.env (NAME as the binary), one run per line:
#     SUFFIX VAR=VALUE [VAR=VALUE ...]
# for instance bench/demo_benchmark.env:
#     lp2 LP_NUM_THREADS=2
#     lp15 LP_NUM_THREADS=15
# The binary then runs once per line, with those variables, into
# results/NAME@SUFFIX.json, and every benchmark name of that run gets
# "@SUFFIX" appended (demo/frame/driftglow/640@lp2), so the settings are
# reported as cases of their own. Lines starting with # are ignored.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
results="$build/results"

smoke=0
if [ "${1:-}" = "--smoke" ]; then
    smoke=1
elif [ $# -gt 0 ]; then
    echo "usage: bash scripts/bench.sh [--smoke]" >&2
    exit 2
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRIFTGLOW_WERROR=ON \
    -DDRIFTGLOW_BUILD_BENCHMARKS=ON -DDRIFTGLOW_BUILD_TESTS=ON >/dev/null
cmake --build "$build"

rm -rf "$results"
mkdir -p "$results"

args=(--benchmark_enable_random_interleaving=true --benchmark_format=json)
if [ $smoke = 1 ]; then
    export DRIFTGLOW_BENCH_SMOKE=1
    args+=(--benchmark_repetitions=1 --benchmark_min_time=0.001)
else
    args+=(--benchmark_repetitions="${BENCH_REPETITIONS:-5}" --benchmark_min_time="${BENCH_MIN_TIME:-0.2}")
fi
[ -n "${BENCH_FILTER:-}" ] && args+=(--benchmark_filter="$BENCH_FILTER")
# The report's pinning: eight cores past the first two (which the X server
# and the system keep busy), or what the machine has.
cpus=$(nproc)
if [ "$cpus" -ge 4 ]; then
    default_cpus="2-$((cpus - 1 < 9 ? cpus - 1 : 9))"
else
    default_cpus=none
fi
BENCH_CPUS=${BENCH_CPUS:-$default_cpus}
[ $smoke = 1 ] && BENCH_CPUS=none
pin=()
[ "$BENCH_CPUS" != none ] && pin=(taskset -c "$BENCH_CPUS")

# One run of a binary: run NAME OUTPUT [VAR=VALUE ...]
run() {
    local bin=$1 out=$2
    shift 2
    echo "== $(basename "$out" .json)" >&2
    env "$@" xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "${pin[@]}" "$bin" "${args[@]}" >"$out"
}

shopt -s nullglob
status=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# What else ran: the busiest other processes as the runs start.
others=$(ps -eo pcpu=,comm= --sort=-pcpu | awk '$1 >= 5 {printf "%s%s %s%%", sep, $2, $1; sep=", "}' | cut -c1-400)
for bin in "$build"/bench/*_benchmark; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    envfile="$root/bench/$name.env"
    if [ -f "$envfile" ]; then
        while read -r suffix settings; do
            case "$suffix" in '' | \#*) continue ;; esac
            # shellcheck disable=SC2086
            run "$bin" "$results/$name@$suffix.json" $settings || status=1
        done <"$envfile"
    else
        run "$bin" "$results/$name.json" || status=1
    fi
done

{
    echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1)"
    echo "cores: $(nproc)"
    echo "kernel: $(uname -sr)"
    echo "os: $(. /etc/os-release && echo "$PRETTY_NAME")"
    cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
    echo "compiler: $("${cxx:-c++}" --version | head -1)"
    echo "build: Release ($(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "$build/CMakeCache.txt"))"
    echo "pinned: $BENCH_CPUS (taskset; every benchmark process and its threads on these CPUs only)"
    if [ "$BENCH_CPUS" != none ]; then
        echo "cores used: $(taskset -c "$BENCH_CPUS" nproc) of $(nproc)"
    else
        echo "cores used: all $(nproc), unpinned"
    fi
    echo "other processes over 5% CPU at the start: ${others:-none}"
    echo "settings: ${BENCH_REPETITIONS:-5} repetitions of at least ${BENCH_MIN_TIME:-0.2} s each, random interleaving, ${BENCH_CLOCK:-real} clock${BENCH_FILTER:+, filter $BENCH_FILTER}"
    echo "load average (1, 5, 15 min) before the runs: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
    for p in libc6 libpng16-16 libjpeg62-turbo libturbojpeg0 libstb0 zlib1g libarchive13 libzip4 libdeflate0 libb2-1 libsoil1 libdevil1c2 libphysfs1 libspng0 \
        libgl1-mesa-dri libglu1-mesa libglut3.12 libbenchmark1debian; do
        v=$(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || true)
        [ -n "$v" ] && echo "lib $p: $v"
    done
} >"$results/meta.txt"

# Debian's python3 has python3-matplotlib for the chart; a python3 ahead of
# it on PATH (pyenv, a venv) may not.
py=python3
if ! python3 -c 'import matplotlib' 2>/dev/null && [ -x /usr/bin/python3 ]; then
    py=/usr/bin/python3
fi
if [ $smoke = 1 ]; then
    "$py" "$root/bench/report.py" --strict "$results" "$results/benchmarks.md"
else
    clock=()
    [ "${BENCH_CLOCK:-real}" = cpu ] && clock=(--cpu)
    "$py" "$root/bench/report.py" "${clock[@]}" "$results" "$root/docs/benchmarks.md"
fi
exit $status
