#!/usr/bin/env python3
"""Turns a folder of Google Benchmark JSON files into the benchmark report.

    report.py [--strict] [--cpu] RESULTS_DIR OUTPUT.md

Benchmark names are group/case/impl[/args]; impl "driftglow" is ours, any
other is a peer. Rows are grouped by the name without its impl, and each
peer gets ratio = peer median time / our median time (above 1: we are
faster). A file NAME@SUFFIX.json adds "@SUFFIX" to every name in it, so runs
at other environment settings become cases of their own. meta.txt in the
folder gives the machine lines; each JSON file's context entries "peer NAME"
(bench/peers.h) give the library each peer ran from, printed with the Debian
package that holds it. Next to OUTPUT.md a PNG bar chart of every case's
median ratio against each peer is written (same name, .png, by matplotlib),
and an SVG of the level's speed-up curve (.svg). Times are wall-clock unless --cpu asks
for the benchmark thread's CPU time (GL and start-up cases keep the wall clock), which a loaded machine
disturbs less. With --strict, a benchmark that reported an error, or a
folder without results, fails the run.

Python 3, and matplotlib for the PNG chart (Debian's python3-matplotlib;
without it the chart is left out, and --strict fails).
"""

import json
import re
import subprocess
import math
import os
import statistics
import sys
from collections import OrderedDict

OURS = "driftglow"
FLOORS = ("copy", "read")
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


PEERS = OrderedDict()  # peer name -> "path[ | version]", from the JSON contexts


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
        for key, value in data.get("context", {}).items():
            if key.startswith("peer "):
                PEERS.setdefault(key[len("peer "):], value)
        for b in data.get("benchmarks", []):
            # Google Benchmark appends its own settings to the name.
            run_name = re.sub(r"/(iterations:\d+|min_time:[0-9.]+|manual_time|real_time)(?=/|$)", "", b.get("run_name", b["name"]))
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
    """min / median / max of the repetitions."""
    if len(ts) < 2:
        return ""
    return f" ({fmt_time(min(ts))} – {fmt_time(max(ts))})"


def ratio_range(peer, ours):
    """median ratio, and the least and most it can be from the repetitions:
    the peer's fastest over our slowest, its slowest over our fastest."""
    med = statistics.median(peer) / statistics.median(ours)
    return min(peer) / max(ours), med, max(peer) / min(ours)


def fmt_ratio(peer, ours):
    lo, med, hi = ratio_range(peer, ours)
    if len(peer) < 2 and len(ours) < 2:
        return f"**{med:.2f}×**"
    return f"{lo:.2f} / **{med:.2f}×** / {hi:.2f}"


# The level group's speed-up curve: the batch and the decodes alone at each
# thread count, against our own one-by-one path.
def new_curve():
    return {"one": None, "threads": {}, "mips_on_workers": {}, "decode": {}, "floor": None, "floor_workers": None}


def curve_of(times):
    """{source: {"one": times, "threads": {n: times}, "mips_on_workers": {n: times}, "decode": {n: times}}}"""
    curves = OrderedDict()
    floors = {}
    for name, ts in times.items():
        m = re.match(r"level/floor/(gl_thread|workers)(@.*)?$", name)
        if m:
            floors[(m.group(1), m.group(2) or "")] = ts
            continue
        m = re.match(r"level/([^/@]+)/(threads|mips_on_workers|decode)/(\d+)(@.*)?$", name)
        if m:
            c = curves.setdefault(m.group(1) + (m.group(4) or ""), new_curve())
            c[m.group(2)][int(m.group(3))] = ts
            continue
        m = re.match(r"level/([^/@]+)/driftglow_one_by_one(@.*)?$", name)
        if m:
            curves.setdefault(m.group(1) + (m.group(2) or ""), new_curve())["one"] = ts
    # The floors are the uploads alone, the same for every source.
    for src, c in curves.items():
        suffix = "@" + src.split("@", 1)[1] if "@" in src else ""
        c["floor"] = floors.get(("gl_thread", suffix))
        c["floor_workers"] = floors.get(("workers", suffix))
    return curves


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


def png_chart(rows, path):
    """Every case's median ratio against each peer as horizontal bars on a
    log scale around 1x: green where we are faster, red where the peer is.
    Floors (a plain copy or read, no peer to beat) stay in the tables: at
    hundredths of 1x they would squeeze every peer's bar. False when
    matplotlib is missing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    bars = [(f"{key} vs {peer}" + (" (floor)" if peer in FLOORS else ""),
             statistics.median(pt) / statistics.median(ours), peer in FLOORS)
            for _, key, ours, peers in rows for peer, pt in peers]
    bars = [b for b in bars if b[1] > 0 and not b[2]]
    fig, ax = plt.subplots(figsize=(11, max(3, 0.16 * len(bars) + 1.2)))
    y = list(range(len(bars)))[::-1]
    colours = ["#9e9e9e" if floor else "#3a923a" if r >= 1 else "#c0392b" for _, r, floor in bars]
    # Bars grow from the 1x line: right where we are faster, left where not.
    ax.barh(y, [r - 1 for _, r, _ in bars], left=1, color=colours, height=0.8)
    ax.set_xscale("log", base=2)
    ax.axvline(1, color="#333", linewidth=1)
    ax.set_yticks(y)
    ax.set_yticklabels([label for label, _, _ in bars], fontsize=6)
    for yi, (_, r, _) in zip(y, bars):
        ax.text(r, yi, f" {r:.2f}×", va="center", fontsize=5)
    ax.set_ylim(-1, len(bars))
    ax.set_xlabel("peer median time / our median time (log scale; right of 1× we are faster)")
    ax.set_title("Driftglow against each peer, every case of the run", fontsize=10)
    ax.grid(axis="x", color="#ddd", linewidth=0.5)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def package_of(path):
    """(Debian package, version) that holds a library file, or ("", "")."""
    candidates = [path]
    if path.startswith("/usr/"):
        candidates.append(path[len("/usr"):])
    else:
        candidates.append("/usr" + path)
    for c in candidates:
        try:
            out = subprocess.run(["dpkg", "-S", c], capture_output=True, text=True, check=False).stdout
        except OSError:
            return "", ""
        if ": " in out:
            pkg = out.splitlines()[0].split(": ")[0].strip()
            ver = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True,
                                 check=False).stdout.strip()
            return pkg, ver
    return "", ""


def peers_markdown():
    if not PEERS:
        return []
    out = ["## Peers", "",
           "Each peer as the benchmark binaries found it at run time (the object file that holds one of its "
           "symbols, by dladdr), with the Debian package that holds that file and the version the library "
           "reports. SOIL is opened apart from libstb (it exports its own 2008 stb_image under the same names), "
           "and a binary stops when a peer's symbol is not in the library named for it.", "",
           "| peer | library | package | version it reports |", "|---|---|---|---|"]
    for name, value in sorted(PEERS.items()):
        path, _, version = value.partition(" | ")
        pkg, ver = package_of(path)
        out.append(f"| {name} | `{path}` | {pkg + ' ' + ver if pkg else ''} | {version} |")
    out.append("")
    return out


def svg_chart(rows, curves=None):
    """Horizontal bars of log2(ratio) around a 1x line: right (green) is
    faster. A floor (a plain copy or read) is no peer to beat: its bar is
    grey and only says how far above the floor we are. Below the bars, the
    level's speed-up curve."""
    bars = [(key, peer, statistics.median(pt) / statistics.median(ours)) for _, key, ours, peers in rows
            for peer, pt in peers]
    label_w, bar_w, row_h, top = 430, 420, 16, 40
    # Floors stay out of the scale: a decode is always slower than a memcpy.
    limit = max([1.0] + [abs(math.log2(r)) for _, p, r in bars if r > 0 and p not in FLOORS])
    # Past 64 times either way a bar only says "far": clamp there.
    limit = float(min(math.ceil(max(limit, 1.0)), 6))
    curves = {k: c for k, c in (curves or {}).items() if c["one"] and c["threads"]}
    plot_h = 260 if curves else 0
    if not bars:
        # The curve alone.
        width = label_w + bar_w + 80
        out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{plot_h + 20}" '
               f'font-family="sans-serif" font-size="11">', f'<rect width="{width}" height="{plot_h + 20}" fill="white"/>']
        if curves:
            out += curve_svg(curves, 60, 30, width - 120, plot_h - 50)
        out.append("</svg>")
        return "\n".join(out) + "\n"
    height = top + row_h * len(bars) + 30 + plot_h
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
        floor = peer in FLOORS
        colour = "#9e9e9e" if floor else "#3a923a" if r >= 1 else "#c0392b"
        label = f"{esc(key)} vs the {esc(peer)} floor" if floor else f"{esc(key)} vs {esc(peer)}"
        out.append(f'<text x="{label_w - 6}" y="{y + 11}" text-anchor="end">{label}</text>')
        out.append(f'<rect x="{x0:.1f}" y="{y + 2}" width="{max(x1 - x0, 1):.1f}" height="{row_h - 4}" '
                   f'fill="{colour}"/>')
        out.append(f'<text x="{label_w + bar_w + 6}" y="{y + 11}">{r:.2f}×</text>')
    if curves:
        out += curve_svg(curves, 60, top + row_h * len(bars) + 40, width - 120, plot_h - 50)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def curve_svg(curves, x0, y0, w, h):
    """Speed-up over our one-by-one path against threads, one line per
    source and kind (the batch solid, the decodes alone dashed), with the
    0.7 x N line of the target."""
    counts = sorted({n for c in curves.values() for n in list(c["threads"]) + list(c["decode"])
                     + list(c["mips_on_workers"])})
    nmax = max(counts)
    points = {}
    for src, c in curves.items():
        one = statistics.median(c["one"])
        points[f"{src}: batch"] = [(n, one / statistics.median(ts)) for n, ts in sorted(c["threads"].items())]
        if c["mips_on_workers"]:
            points[f"{src}: batch, mipmaps on the workers"] = [
                (n, one / statistics.median(ts)) for n, ts in sorted(c["mips_on_workers"].items())]
        if c["decode"] and 1 in c["decode"]:
            d1 = statistics.median(c["decode"][1])
            points[f"{src}: decodes alone"] = [(n, d1 / statistics.median(ts)) for n, ts in sorted(c["decode"].items())]
    ymax = max([0.7 * nmax] + [s for ps in points.values() for _, s in ps]) * 1.1
    X = lambda n: x0 + (n - 1) / max(nmax - 1, 1) * w
    Y = lambda s: y0 + h - s / ymax * h
    out = [f'<text x="{x0 + w / 2}" y="{y0 - 8}" text-anchor="middle" font-size="13">Level of 64 textures: '
           'speed-up over our one-by-one path (decodes alone: over one decoding thread)</text>',
           f'<line x1="{x0}" y1="{y0 + h}" x2="{x0 + w}" y2="{y0 + h}" stroke="#333"/>',
           f'<line x1="{x0}" y1="{y0}" x2="{x0}" y2="{y0 + h}" stroke="#333"/>']
    for n in counts:
        out.append(f'<text x="{X(n):.1f}" y="{y0 + h + 14}" text-anchor="middle">{n}</text>')
    for k in range(0, int(ymax) + 1):
        out.append(f'<text x="{x0 - 6}" y="{Y(k) + 4:.1f}" text-anchor="end">{k}×</text>')
        out.append(f'<line x1="{x0}" y1="{Y(k):.1f}" x2="{x0 + w}" y2="{Y(k):.1f}" stroke="#eee"/>')
    out.append(f'<line x1="{X(1):.1f}" y1="{Y(0.7):.1f}" x2="{X(nmax):.1f}" y2="{Y(0.7 * nmax):.1f}" '
               'stroke="#999" stroke-dasharray="2,3"/>')
    out.append(f'<text x="{X(nmax) - 4:.1f}" y="{Y(0.7 * nmax) - 4:.1f}" text-anchor="end" fill="#777">'
               'target 0.7 × threads</text>')
    palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2"]
    for i, (label, ps) in enumerate(points.items()):
        colour = palette[i % len(palette)]
        dash = ' stroke-dasharray="5,3"' if "decodes" in label else ""
        path = " ".join(f"{X(n):.1f},{Y(s):.1f}" for n, s in ps)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        lx, ly = X(ps[-1][0]) - 4, Y(ps[-1][1]) - 6
        out.append(f'<text x="{lx:.1f}" y="{ly:.1f}" fill="{colour}" text-anchor="end">{esc(label)}</text>')
    out.append(f'<text x="{x0 + w / 2}" y="{y0 + h + 28}" text-anchor="middle">threads</text>')
    return out


def curve_markdown(curves):
    out = []
    for src, c in curves.items():
        if not c["one"] or not c["threads"]:
            continue
        one = c["one"]
        out += [f"### From the {src}", "",
                f"Our one-by-one path: {fmt_time(statistics.median(one))}{spread(one)}.", "",
                "| threads | batch | speed-up over one by one | over its floor | batch, mipmaps on the workers | "
                "speed-up over one by one | over its floor | target 0.7 × threads | decodes alone | their speed-up "
                "over one thread |",
                "|---|---|---|---|---|---|---|---|---|---|"]
        d1 = c["decode"].get(1)
        cell = lambda ts: f"{fmt_time(statistics.median(ts))}{spread(ts)}" if ts else ""
        # Cost over the floor: batch median / floor median, target at most 1.2.
        over = lambda ts, fl: f"{statistics.median(ts) / statistics.median(fl):.2f}" if ts and fl else ""
        for n in sorted(set(c["threads"]) | set(c["decode"]) | set(c["mips_on_workers"])):
            ts, ws, ds = c["threads"].get(n), c["mips_on_workers"].get(n), c["decode"].get(n)
            out.append(f"| {n} | {cell(ts)} | {fmt_ratio(one, ts) if ts else ''} | {over(ts, c['floor'])} | "
                       f"{cell(ws)} | {fmt_ratio(one, ws) if ws else ''} | {over(ws, c['floor_workers'])} | "
                       f"{0.7 * n:.1f}× | {cell(ds)} | {fmt_ratio(d1, ds) if ds and d1 else ''} |")
        out.append("")
        if c["floor"] or c["floor_workers"]:
            out += ["The floors, measured in the same run: the GL thread's calls alone for images decoded "
                    "beforehand, with the clock stopped for each decode (`level/floor/*`): "
                    f"gluBuild2DMipmaps per image {cell(c['floor'])}; the workers' chains handed to glTexImage2D "
                    f"level by level {cell(c['floor_workers'])}. \"over its floor\" is the batch's median over "
                    "that floor's (target: at most 1.2).", ""]
    return out


NOT_LIKE_FOR_LIKE = [
    "`rar/*` misses: a name the archive lacks costs us a look-up in the listing made at the open; "
    "libarchive has no index, so its row is a whole listing pass over the headers. The miss rows measure "
    "what a user of each would pay, not the same work.",
    "Random-order reads against one sequential pass (`rar`, `zip` in order): reading members in a shuffled "
    "order is what a resource lookup does; libarchive only reads in archive order, so its row is one "
    "sequential pass over the archive, which favours it.",
    "`level/*`: our rows build mipmaps through gluBuild2DMipmaps (what createTexture2DFromFile does); "
    "stb_image's through glGenerateMipmap, SOIL's with its own box filter, DevIL's through "
    "ilutGLBindMipmaps (gluBuild2DMipmaps underneath: ilutGLLoadImage makes level 0 only). stb_image reads "
    "no DDS: its row hands the DDS files' DXT1 levels to GL as they lie. From the ZIP every peer reads "
    "through PhysicsFS, we through our ZIP source.",
    "`decode_*/png_*` against libpng and libspng: each with its default checks, into the image's own "
    "layout, palettes expanded to R, G, B as ours (we check every chunk CRC and the Adler-32).",
    "`texture/*_mipmap` against DevIL: ilLoadImage and ilutGLBindMipmaps, which hands the file's B, G, R rows "
    "to gluBuild2DMipmaps as GL_BGR; ours hands GLU R, G, B and a padding byte (what llvmpipe stores fastest).",
    "`demo/frame`: frames run back to back as in the demo (no glFinish between them; one per run of 16 "
    "frames), so the depth copy's stall and the loss of overlap between frames count as the demo meets them.",
]


def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run_line(meta):
    """What every table was measured with: the cores, their pinning, the load."""
    keep = [m for m in meta if m.startswith(("pinned:", "cores used:", "load average", "other processes"))]
    return "_" + "; ".join(keep) + "._" if keep else ""


def markdown(rows, meta, errors, svg_name, clock, curves=None, png_name=None):
    out = ["# Benchmarks", "",
           "Made by `bash scripts/bench.sh` (Release build, Google Benchmark, ours and the peers in one process, "
           "interleaved at random, several repetitions). Ratio = peer median time / our median time: above 1 "
           "we are faster. Times are given as median (fastest – slowest repetition); beside each ratio stand "
           "the least and the most it can be from the repetitions (the peer's fastest over our slowest, its "
           "slowest over our fastest). Only ratios mean "
           f"anything; times vary with the machine and its load. Times are {clock}.", "",
           "Groups: `decode_mem` decodes a file's bytes already in memory (floor: `copy`, a memcpy of the "
           "decoded bytes); `decode_file` loads the file through `loadTextureImage` from the page cache "
           "(floor: `read`, a read of the file into a ready buffer); `texture` creates a GL texture from the "
           "file on Mesa llvmpipe and waits for it with glFinish.", ""]
    if meta:
        out += ["## Machine", ""] + [f"- {m}" for m in meta] + [""]
    if png_name:
        out += [f"![Every case's median ratio against each peer]({png_name})", ""]
    out += peers_markdown()
    out += ["## Where a case is not like for like", ""] + [f"- {t}" for t in NOT_LIKE_FOR_LIKE] + [""]
    if curves and any(c["one"] and c["threads"] for c in curves.values()):
        out += ["## A level on every core", ""] + ([run_line(meta), ""] if run_line(meta) else []) + [
                "64 textures (BMP, TGA, PNG, JPEG, DXT1 DDS; 256² to 2048²) with mipmaps through `loadTextures` "
                "at 1, 2, 4 and every core, against our one-by-one path (`createTexture2DFromFile` per name): "
                "mipmaps by gluBuild2DMipmaps on the GL thread (the default, the same GL calls as one by one) "
                "and built on the workers (the mipmaps-on-workers option, the same textures; the `level` rows against the "
                "peers use it on every core). "
                "The decodes alone (`loadTextureImage` on that many threads, no GL) show what the workers "
                "could give if the uploads on the GL thread did not hold them back.", ""]
        out += curve_markdown(curves)
        out += ["Where the curve bends (`perf record -g` of the batch on 8 and 15 threads, per thread): the "
                "decodes scale on, but every upload runs on the one GL thread, which takes 57–72% of the "
                "process's samples once four or more workers decode. Of that thread's time, 49–62% is in the "
                "kernel: page faults as llvmpipe allocates and first touches each level's storage, and heap "
                "trims (`brk`) as the freed blocks go back; 12–17% is llvmpipe's texture store; with GLU's "
                "mipmaps another 12% is gluBuild2DMipmaps, which the mipmaps-on-workers option moves to the workers. "
                "So the batch gains while the decodes outweigh the uploads (up to 2–4 threads here) and then "
                "stays at the GL thread's pace; the decodes alone go on to about 4× at 8 threads, held back "
                "by the same page faults on memory shared by all threads. Against the floor (the same uploads "
                "alone, `level/floor/*`), the rest of the default mode's time is the same kernel work grown: "
                "on three pinned cores the GL thread's samples in the kernel went from 34% (the floor) to 50% "
                "(the batch), page faults and unmaps as llvmpipe allocates and frees each level's storage, "
                "contending with the workers' faults in the one address space, and with a worker on every "
                "core the GL thread shares its core while decodes run.", "",
                f"![Level speed-up curve]({svg_name})", ""]
    group = None
    for g, key, ours, peers in rows:
        if g != group:
            group = g
            out += [f"## {g}", ""] + ([run_line(meta), ""] if run_line(meta) else []) + [
                "| case | ours | peer | peer time | ratio (min / median / max) |", "|---|---|---|---|---|"]
        ours_m = statistics.median(ours)
        case = key[len(g) + 1:]
        first = True
        for peer, pt in peers:
            ratio = fmt_ratio(pt, ours) + (" (floor)" if peer in FLOORS else "")
            out.append(f"| {case if first else ''} | {fmt_time(ours_m) + spread(ours) if first else ''} | "
                       f"{peer} | {fmt_time(statistics.median(pt))}{spread(pt)} | {ratio} |")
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
    curves = curve_of(times)
    svg_path = os.path.splitext(output)[0] + ".svg"
    png_path = os.path.splitext(output)[0] + ".png"
    # The SVG keeps the level's curve; the ratios are the PNG's.
    with open(svg_path, "w") as fh:
        fh.write(svg_chart([], curves))
    charted = png_chart(rows, png_path)
    if not charted:
        print("matplotlib is missing (python3-matplotlib): no PNG chart", file=sys.stderr)
    with open(output, "w") as fh:
        clock = ("the CPU time of the benchmark's thread, except for the GL groups (texture, demo) and the start-up cases, which are timed by the wall clock because the work runs in llvmpipe's threads or a child process" if cpu else "wall-clock time")
        fh.write(markdown(rows, read_meta(results_dir), errors, os.path.basename(svg_path), clock, curves,
                          os.path.basename(png_path) if charted else None))
    print(f"wrote {output}, {svg_path}{' and ' + png_path if charted else ''}: {len(rows)} cases, "
          f"{len(errors)} failed")
    for e in errors:
        print(f"failed: {e}", file=sys.stderr)
    if strict and not charted:
        return 1
    if strict and (errors or not times):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
