#!/usr/bin/env python3
"""Turns a folder of Google Benchmark JSON files into the benchmark report.

    report.py [--strict] [--cpu] RESULTS_DIR OUTPUT.md

Benchmark names are group/case/impl[/args]; impl "driftglow" is ours, any
other is a peer. Rows are grouped by the name without its impl, and each
peer gets ratio = peer median time / our median time (above 1: we are
faster). A file NAME@SUFFIX.json adds "@SUFFIX" to every name in it, so runs
at other environment settings become cases of their own. meta.txt in the
folder gives the machine lines. Next to OUTPUT.md an SVG bar chart of the
ratios is written (same name, .svg). Times are wall-clock unless --cpu asks
for the benchmark thread's CPU time (GL and start-up cases keep the wall clock), which a loaded machine
disturbs less. With --strict, a benchmark that reported an error, or a
folder without results, fails the run.

Python 3 standard library only.
"""

import json
import re
import math
import os
import statistics
import sys
from collections import OrderedDict

OURS = "driftglow"
FLOORS = ("copy", "read")
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(results_dir, field="real_time"):
    """(times, errors): times[full name] = list of times in ns."""
    times = OrderedDict()
    errors = []
    files = sorted(f for f in os.listdir(results_dir) if f.endswith(".json"))
    for f in files:
        stem = f[: -len(".json")]
        suffix = "@" + stem.split("@", 1)[1] if "@" in stem else ""
        with open(os.path.join(results_dir, f)) as fh:
            text = fh.read()
        if not text.strip():
            continue  # a filter that matched none of its benchmarks
        try:
            data = json.loads(text)
        except json.JSONDecodeError as e:
            errors.append(f"{f}: not JSON ({e})")
            continue
        for b in data.get("benchmarks", []):
            # Google Benchmark appends its own settings to the name.
            run_name = re.sub(r"/(iterations:\d+|manual_time|real_time)(?=/|$)", "", b.get("run_name", b["name"]))
            name = run_name + suffix
            if b.get("error_occurred"):
                errors.append(f"{name}: {b.get('error_message', 'error')}")
                continue
            if b.get("run_type", "iteration") != "iteration":
                continue
            # A manually timed case measures work elsewhere (a child
            # process), and a GL case waits for llvmpipe's threads: only the
            # wall clock means anything for those.
            wall = re.search(r"/(manual_time|real_time)(/|$)", b.get("run_name", b["name"])) is not None
            ns = b["real_time" if wall else field] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
            times.setdefault(name, []).append(ns)
    return times, errors


def split(name):
    """(case key, impl) for group/case/impl[/args][@suffix]."""
    base, at, suffix = name.partition("@")
    parts = base.split("/")
    if len(parts) < 3:
        return None, None
    impl = parts[2]
    key = "/".join(parts[:2] + parts[3:]) + at + suffix
    return key, impl


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def spread(ts):
    if len(ts) < 2:
        return ""
    m = statistics.median(ts)
    return f" ±{100 * (max(ts) - min(ts)) / 2 / m:.0f}%"


def rows_of(times):
    """[(group, key, ours times, [(peer, peer times)])], keys in first-seen order."""
    cases = OrderedDict()
    for name, ts in times.items():
        key, impl = split(name)
        if key is None:
            continue
        cases.setdefault(key, OrderedDict())[impl] = ts
    # Random interleaving shuffles the output: order by name instead.
    groups = sorted({key.split("/")[0] for key in cases})

    def order(key):
        # Group, then case, then numeric arguments by value.
        base = key.split("@")[0].split("/")
        nums = tuple(int(p) if p.isdigit() else 0 for p in base[2:])
        return (groups.index(base[0]), base[1], nums, key)

    def peer_order(peer):
        # The plain copy and read floors last.
        return (peer in FLOORS, peer)

    rows = []
    for key in sorted(cases, key=order):
        impls = cases[key]
        if OURS not in impls:
            continue
        peers = sorted(((p, ts) for p, ts in impls.items() if p != OURS), key=lambda pt: peer_order(pt[0]))
        rows.append((key.split("/")[0], key, impls[OURS], peers))
    return rows


def read_meta(results_dir):
    path = os.path.join(results_dir, "meta.txt")
    if not os.path.exists(path):
        return []
    with open(path) as fh:
        return [line.rstrip("\n") for line in fh if line.strip()]


def svg_chart(rows):
    """Horizontal bars of log2(ratio) around a 1x line: right (green) is faster."""
    bars = [(key, peer, statistics.median(pt) / statistics.median(ours)) for _, key, ours, peers in rows
            for peer, pt in peers]
    label_w, bar_w, row_h, top = 430, 420, 16, 40
    limit = max([1.0] + [abs(math.log2(r)) for _, _, r in bars if r > 0])
    # Past 64 times either way a bar only says "far": clamp there.
    limit = float(min(math.ceil(max(limit, 1.0)), 6))
    height = top + row_h * len(bars) + 30
    width = label_w + bar_w + 80
    mid = label_w + bar_w / 2
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{width / 2}" y="16" text-anchor="middle" font-size="13">'
           'Driftglow against each peer: peer time / our time (log scale; right of the line we are faster)</text>']
    for k in range(-int(limit), int(limit) + 1):
        x = mid + k / limit * bar_w / 2
        out.append(f'<line x1="{x:.1f}" y1="{top - 8}" x2="{x:.1f}" y2="{height - 24}" '
                   f'stroke="{"#333" if k == 0 else "#ddd"}"/>')
        label = f"{2 ** k}×" if k >= 0 else f"1/{2 ** -k}×"
        out.append(f'<text x="{x:.1f}" y="{top - 12}" text-anchor="middle">{label}</text>')
    for i, (key, peer, r) in enumerate(bars):
        y = top + i * row_h
        v = max(-limit, min(limit, math.log2(r))) if r > 0 else -limit
        x0, x1 = sorted((mid, mid + v / limit * bar_w / 2))
        colour = "#3a923a" if r >= 1 else "#c0392b"
        out.append(f'<text x="{label_w - 6}" y="{y + 11}" text-anchor="end">{esc(key)} vs {esc(peer)}</text>')
        out.append(f'<rect x="{x0:.1f}" y="{y + 2}" width="{max(x1 - x0, 1):.1f}" height="{row_h - 4}" '
                   f'fill="{colour}"/>')
        out.append(f'<text x="{label_w + bar_w + 6}" y="{y + 11}">{r:.2f}×</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def markdown(rows, meta, errors, svg_name, clock):
    out = ["# Benchmarks", "",
           "Made by `bash scripts/bench.sh` (Release build, Google Benchmark, ours and the peers in one process, "
           "interleaved at random, several repetitions). Ratio = peer median time / our median time: above 1 "
           "we are faster. ± is half the spread of the repetitions around the median. Only ratios mean "
           f"anything; times vary with the machine and its load. Times are {clock}.", "",
           "Groups: `decode_mem` decodes a file's bytes already in memory (floor: `copy`, a memcpy of the "
           "decoded bytes); `decode_file` loads the file through `loadTextureImage` from the page cache "
           "(floor: `read`, a read of the file into a ready buffer); `texture` creates a GL texture from the "
           "file on Mesa llvmpipe and waits for it with glFinish.", ""]
    if meta:
        out += ["## Machine", ""] + [f"- {m}" for m in meta] + [""]
    out += [f"![Ratios of each peer's time to ours]({svg_name})", ""]
    group = None
    for g, key, ours, peers in rows:
        if g != group:
            group = g
            out += [f"## {g}", "", "| case | ours | peer | peer time | ratio |", "|---|---|---|---|---|"]
        ours_m = statistics.median(ours)
        case = key[len(g) + 1:]
        first = True
        for peer, pt in peers:
            ratio = statistics.median(pt) / ours_m
            out.append(f"| {case if first else ''} | {fmt_time(ours_m) + spread(ours) if first else ''} | "
                       f"{peer} | {fmt_time(statistics.median(pt))}{spread(pt)} | **{ratio:.2f}×** |")
            first = False
        if not peers:
            out.append(f"| {case} | {fmt_time(ours_m)}{spread(ours)} | | | |")
        # A blank line ends a table; the next group starts its own.
        nxt = rows.index((g, key, ours, peers)) + 1
        if nxt == len(rows) or rows[nxt][0] != g:
            out.append("")
    if errors:
        out += ["## Benchmarks that failed", ""] + [f"- {e}" for e in errors] + [""]
    return "\n".join(out)


def main(argv):
    strict = "--strict" in argv
    cpu = "--cpu" in argv
    args = [a for a in argv if a not in ("--strict", "--cpu")]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    results_dir, output = args
    times, errors = load(results_dir, "cpu_time" if cpu else "real_time")
    rows = rows_of(times)
    svg_path = os.path.splitext(output)[0] + ".svg"
    with open(svg_path, "w") as fh:
        fh.write(svg_chart(rows))
    with open(output, "w") as fh:
        clock = ("the CPU time of the benchmark's thread, except for the GL groups (texture, demo) and the start-up cases, which are timed by the wall clock because the work runs in llvmpipe's threads or a child process" if cpu else "wall-clock time")
        fh.write(markdown(rows, read_meta(results_dir), errors, os.path.basename(svg_path), clock))
    print(f"wrote {output} and {svg_path}: {len(rows)} cases, {len(errors)} failed")
    for e in errors:
        print(f"failed: {e}", file=sys.stderr)
    if strict and (errors or not times):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
