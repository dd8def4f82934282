#!/usr/bin/env python3
"""Runs Quorin's performance measurements and prints, per item, our figure, the baseline and
the limit it is compared with, the ratio, and whether the target is met.

    perf/report.py BUILD_DIR [--quick] [--markdown]

BUILD_DIR holds bin/quorin_perf and, where the window is built,
bin/quorin_perf_ui; the start-up and memory figures need bin/quorin,
bin/quorin_perf_empty_window and bin/quorin-cal, Xvfb and /usr/bin/time.
--quick leaves out the 100 ms waits (10 s) and takes fewer start-ups;
--markdown prints the table as Markdown (the README's form).

Times of work (items 1, 2 and 4) are processor time, user and system, of the
measured thread: on a machine shared with other work the wall clock adds the
time spent waiting for a core, which says nothing about the program. Wall
times are shown beside them. Waits (item 3) and start-up (item 5) are wall
time, which is what they are about. Only the standard library is used.
"""

import ctypes
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time



class Table:
    def __init__(self):
        self.rows = []
        self.verdicts = []

    def row(self, item, figure, ours, baseline="", limit="", ratio=""):
        self.rows.append((item, figure, ours, baseline, limit, ratio))

    def verdict(self, item, text, met):
        if met is None:
            self.verdicts.append(f"{item:<4} {text}: NOT MEASURED")
        else:
            self.verdicts.append(f"{item:<4} {text}: {'met' if met else 'NOT MET'}")

    def print_markdown(self):
        print("| item | figure | ours | baseline | limit | ratio |")
        print("|---|---|---|---|---|---|")
        for r in self.rows:
            print("| " + " | ".join(str(c) for c in r) + " |")
        print()
        for v in self.verdicts:
            print(f"- {v}")

    def print(self):
        header = ("item", "figure", "ours", "baseline", "limit", "ratio")
        widths = [max(len(str(r[k])) for r in self.rows + [header]) for k in range(6)]
        line = "  ".join("-" * w for w in widths)
        print(line)
        print("  ".join(str(h).ljust(w) for h, w in zip(header, widths)))
        print(line)
        for r in self.rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)))
        print(line)
        for v in self.verdicts:
            print(v)


def ms(us):
    return f"{us / 1000:.2f} ms"


def both(counters, name):
    """'cpu ms (wall ms)' of a benchmark counter pair."""
    return f"{ms(counters[name + '_cpu_us'])} ({ms(counters[name + '_wall_us'])})"


def run_benchmarks(build, quick):
    """Runs bin/quorin_perf and, where the window is built, bin/quorin_perf_ui."""
    context, benchmarks = {}, {}
    for program, extra in (("quorin_perf", ["--benchmark_filter=-BM_PacedWait/100"] if quick else []),
                           ("quorin_perf_ui", [])):
        binary = os.path.join(build, "bin", program)
        if not os.path.exists(binary):
            continue
        out = os.path.join(build, f"{program}-results.json")
        command = [binary, f"--benchmark_out={out}", "--benchmark_out_format=json"] + extra
        print("Running", " ".join(command), flush=True)
        subprocess.run(command, check=True)
        with open(out) as f:
            results = json.load(f)
        context = context or results["context"]
        for b in results["benchmarks"]:
            benchmarks[b["name"].split("/iterations")[0].split("/repeats")[0]] = b
    return context, benchmarks


def correction_files(table, benchmarks):
    for key, where in (("tmpdir", "temporary directory (disk)"), ("memory", "/dev/shm (memory)")):
        b = benchmarks.get(f"BM_CorrectionFiles16/{key}")
        if b is None or b.get("error_occurred"):
            table.verdict("1", f"correction files in {where}", None)
            continue
        c = b
        table.row("1", f"SaveCalFile x16, {where}, cpu (wall)", both(c, "ours"), both(c, "baseline"),
                  both(c, "limit"),
                  f"{c['ours_to_limit_cpu']:.2f}x limit ({c['ours_to_limit_wall']:.2f}x); "
                  f"{c['baseline_to_ours_cpu']:.1f}x faster than baseline "
                  f"({c['baseline_to_ours_wall']:.1f}x)")
        table.verdict("1", f"{where}: at most 1.5x the limit ({c['ours_to_limit_cpu']:.2f}x)",
                      c["ours_to_limit_cpu"] <= 1.5)
        table.verdict("1", f"{where}: at least 20x faster than the baseline "
                           f"({c['baseline_to_ours_cpu']:.1f}x; the limit itself is "
                           f"{c['baseline_cpu_us'] / c['limit_cpu_us']:.1f}x)",
                      c["baseline_to_ours_cpu"] >= 20)
    fills = {name: benchmarks.get(f"BM_FillCalDigits16/{name}") for name in ("Avx2", "Sse2")}
    per_entry = benchmarks.get("BM_FillPerEntry16")
    if per_entry:
        base = per_entry["cpu_time"] / 16
        for name, b in fills.items():
            if b and not b.get("error_occurred"):
                ours = b["cpu_time"] / 16
                table.row("1", f"digit fill of one table, {name} path, cpu", f"{ours:.0f} us",
                          f"{base:.0f} us (per entry)", "", f"{base / ours:.1f}x faster")


def calibration_run(table, benchmarks):
    c = benchmarks.get("BM_CalibrationRun16")
    if c is None or c.get("error_occurred"):
        table.verdict("2", "whole run", None)
        return
    table.row("2", "16-channel run, total, cpu (wall)", both(c, "run"))
    table.row("2", "  inside device calls", both(c, "device"))
    table.row("2", "  own work (total - device)", both(c, "own"), "", both(c, "files") + " files alone",
              f"{c['own_to_files_cpu']:.2f}x files ({c['own_to_files_wall']:.2f}x)")
    table.verdict("2", f"own work at most 2x the correction files ({c['own_to_files_cpu']:.2f}x)",
                  c["own_to_files_cpu"] <= 2)


def paced_wait(table, benchmarks):
    for wait in (1, 10, 100):
        b = benchmarks.get(f"BM_PacedWait/{wait}")
        if b is None:
            table.verdict("3", f"PacedWait({wait})", None)
            continue
        median, worst = b["median_overshoot_us"], b["worst_overshoot_us"]
        preempted = int(b.get("preempted_waits", 0))
        calm = b.get("worst_unpreempted_overshoot_us", -1)
        calm_text = f"; worst of the other {int(b['waits']) - preempted}: {calm:.0f} us" if calm >= 0 else ""
        table.row("3", f"PacedWait({wait}) overshoot, median / worst of {int(b['waits'])}",
                  f"{median:.1f} us / {worst:.0f} us", "", "",
                  f"pump {b['pump_us']:.1f} us; {preempted} waits lost the core{calm_text}")
        table.verdict("3", f"PacedWait({wait}): median at most 20 us ({median:.1f} us)", median <= 20)
        table.verdict("3", f"PacedWait({wait}): worst at most 1 ms ({worst / 1000:.2f} ms)",
                      worst <= 1000)


def ad_monitor(table, benchmarks):
    c = benchmarks.get("BM_AdMonitorEvent")
    if c is None or c.get("error_occurred"):
        table.verdict("4", "A/D monitor", None)
    else:
        own = c["own_per_scan_cpu_us"] * 1000
        table.row("4", "A/D timer event, SmoothTrack 11, cpu (wall)",
                  f"{c['event_cpu_us']:.0f} us ({c['event_wall_us']:.0f} us)", "",
                  f"{c['scans_cpu_us']:.0f} us ({c['scans_wall_us']:.0f} us) scans alone", "")
        table.row("4", "  own work per scan, cpu (wall)",
                  f"{own:.1f} ns ({c['own_per_scan_wall_us'] * 1000:.1f} ns)")
        table.verdict("4", f"own work at most 1 us per scan ({own:.1f} ns)", own <= 1000)
    for key, canvas in (("BM_AdGridDraw", "null canvas (the bench logic)"),
                        ("BM_AdGridDrawQPainter", "the window's QPainter canvas, offscreen")):
        g = benchmarks.get(key)
        if g is None:
            table.verdict("4", f"grid draw, {canvas}", None)
            continue
        table.row("4", f"grid draw, {canvas}, cpu", f"{g['cpu_time']:.1f} us")
        table.verdict("4", f"grid draw at most 1 ms, {canvas} ({g['cpu_time']:.1f} us)",
                      g["cpu_time"] <= 1000)


class MapWatcher:
    """Reports when a top-level window is mapped on an X display (xcb through ctypes)."""

    class _ScreenIterator(ctypes.Structure):
        _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]

    def __init__(self, display):
        xcb = ctypes.CDLL("libxcb.so.1")
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        xcb.xcb_connect.restype = ctypes.c_void_p
        xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        for name in ("xcb_connection_has_error", "xcb_flush", "xcb_get_file_descriptor",
                     "xcb_disconnect"):
            getattr(xcb, name).argtypes = [ctypes.c_void_p]
        xcb.xcb_get_setup.restype = ctypes.c_void_p
        xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
        xcb.xcb_setup_roots_iterator.restype = self._ScreenIterator
        xcb.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
        xcb.xcb_change_window_attributes.restype = ctypes.c_uint
        xcb.xcb_change_window_attributes.argtypes = [ctypes.c_void_p, ctypes.c_uint32,
                                                     ctypes.c_uint32, ctypes.c_void_p]
        xcb.xcb_poll_for_event.restype = ctypes.c_void_p
        xcb.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
        self.xcb = xcb
        self.conn = xcb.xcb_connect(display.encode(), None)
        if not self.conn or xcb.xcb_connection_has_error(self.conn):
            raise OSError(f"cannot connect to display {display}")
        # The root window is the first field of the first screen.
        screens = xcb.xcb_setup_roots_iterator(xcb.xcb_get_setup(self.conn))
        root = ctypes.c_uint32.from_address(screens.data).value
        event_mask = (ctypes.c_uint32 * 1)(1 << 19)  # SubstructureNotify
        xcb.xcb_change_window_attributes(self.conn, root, 1 << 11, event_mask)  # CWEventMask
        xcb.xcb_flush(self.conn)
        self.fd = xcb.xcb_get_file_descriptor(self.conn)

    def wait_for_map(self, deadline):
        """True when a window was mapped before `deadline` (time.monotonic())."""
        map_notify = 19
        while True:
            event = self.xcb.xcb_poll_for_event(self.conn)
            if event:
                kind = ctypes.c_uint8.from_address(event).value & 0x7F
                self.libc.free(event)
                if kind == map_notify:
                    return True
                continue
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            select.select([self.fd], [], [], min(remaining, 0.05))

    def close(self):
        self.xcb.xcb_disconnect(self.conn)


def start_xvfb():
    """A private Xvfb on a free display: (process, ':N'), or None."""
    if shutil.which("Xvfb") is None:
        return None
    for number in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        process = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                    "1280x1024x24"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and process.poll() is None:
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                return process, f":{number}"
            time.sleep(0.05)
        process.kill()
        process.wait()
    return None


def time_to_first_window(command, display, home, runs):
    """Seconds from starting `command` to its first mapped window, one per run."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=home, HOME=home)
    times = []
    for _ in range(runs):
        watcher = MapWatcher(display)
        start = time.monotonic()
        process = subprocess.Popen(command, env=env, cwd=home, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        shown = watcher.wait_for_map(start + 20)
        elapsed = time.monotonic() - start
        process.terminate()
        process.wait()
        watcher.close()
        if not shown:
            raise RuntimeError(f"{command[0]} showed no window within 20 s")
        times.append(elapsed)
    return times


def start_up(table, build, runs):
    quorin = os.path.join(build, "bin", "quorin")
    empty = os.path.join(build, "bin", "quorin_perf_empty_window")
    if not (os.path.exists(quorin) and os.path.exists(empty)):
        table.verdict("5", "start-up (the window is not built)", None)
        return
    server = start_xvfb()
    if server is None:
        table.verdict("5", "start-up (no Xvfb)", None)
        return
    process, display = server
    try:
        with tempfile.TemporaryDirectory(prefix="quorin-perf-") as home:
            time_to_first_window([quorin, "--simulate"], display, home, 1)  # warm-up
            ours, limit = [], []
            for _ in range(runs):  # in turn, so that both see the same machine
                ours += time_to_first_window([quorin, "--simulate"], display, home, 1)
                limit += time_to_first_window([empty], display, home, 1)
    finally:
        process.terminate()
        process.wait()
    median, worst = statistics.median(ours), max(ours)
    table.row("5", f"quorin --simulate to first shown window, Xvfb, median / worst of {runs}",
              f"{median * 1000:.0f} / {worst * 1000:.0f} ms", "",
              f"{statistics.median(limit) * 1000:.0f} ms empty Qt window",
              f"{median / statistics.median(limit):.2f}x")
    table.verdict("5", f"start-up at most 0.5 s ({median:.3f} s median, {worst:.3f} s worst)",
                  median <= 0.5)


def peak_rss_kib(command, cwd):
    result = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    raise RuntimeError("no peak memory from /usr/bin/time")


def peak_memory(table, build):
    cal = os.path.join(build, "bin", "quorin-cal")
    if not os.path.exists(cal) or not os.path.exists("/usr/bin/time"):
        table.verdict("5", "quorin-cal peak memory (no quorin-cal or /usr/bin/time)", None)
        return
    with tempfile.TemporaryDirectory(prefix="quorin-perf-") as scratch:
        runs = [peak_rss_kib([cal, "--simulate", "--channels", "all"], scratch) for _ in range(3)]
        floor = [peak_rss_kib([cal, "--help"], scratch) for _ in range(3)]
    peak = max(runs)
    table.row("5", "quorin-cal 16-channel run, peak resident memory (worst of 3)",
              f"{peak / 1024:.1f} MiB", "", f"{max(floor) / 1024:.1f} MiB for --help",
              f"{peak / max(floor):.2f}x")
    table.verdict("5", f"quorin-cal peak memory at most 10 MiB ({peak / 1024:.1f} MiB)",
                  peak <= 10 * 1024)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    markdown = "--markdown" in sys.argv
    build = args[0] if args else "build/default"
    context, benchmarks = run_benchmarks(build, quick)
    table = Table()
    correction_files(table, benchmarks)
    calibration_run(table, benchmarks)
    paced_wait(table, benchmarks)
    ad_monitor(table, benchmarks)
    start_up(table, build, 5 if quick else 10)
    peak_memory(table, build)
    print()
    load = context.get("load_avg", [])
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            model = next((line.split(":", 1)[1].strip() for line in f
                          if line.startswith("model name")), "")
    except OSError:
        pass
    print(f"Machine: {model} {context.get('num_cpus')} x {context.get('mhz_per_cpu')} MHz, "
          f"load average {', '.join(f'{x:.1f}' for x in load)} at the start; "
          f"{context.get('date', '')}")
    if markdown:
        table.print_markdown()
    else:
        table.print()


if __name__ == "__main__":
    main()
