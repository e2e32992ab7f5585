"""Benchmarks of the program against references measured in the same run.

Run it through bench/run, which gives it a private network namespace (the program and
oscdump bind UDP port 12345; nothing else on the machine sees that port then).
Figures are ratios or differences against a reference; nothing here fails on a time.
Every process started here is ended by its own pid, with bounded waits.
"""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from harness import Xvfb  # noqa: E402

PORT = 12345
DIGITS = re.compile(rb"^\d+$")
NUMBER_LINES = re.compile(rb"^\d+\n", re.M)
RECEIVED_LINES = re.compile(rb"^received\n", re.M)
# A frame's number line, the line before each text and a text as long as a short sentence.
OUTPUT_LINES = ("123", "received", "m0.12345 some text of 30 byte")
CLK_TCK = os.sysconf("SC_CLK_TCK")


# --- processes ----------------------------------------------------------------------

class Child:
    """A started process; stdout goes to a pipe (read with lines()) or to a file."""

    def __init__(self, args, env, stdout_path=None, stderr_path=None):
        self.out_file = open(stdout_path, "wb") if stdout_path else None
        self.err_file = open(stderr_path, "wb") if stderr_path else subprocess.DEVNULL
        self.started = time.monotonic()
        self.proc = subprocess.Popen([str(a) for a in args], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out_file or subprocess.PIPE, stderr=self.err_file,
                                     start_new_session=True)
        self.pid = self.proc.pid
        self._tail = b""
        if not self.out_file:
            os.set_blocking(self.proc.stdout.fileno(), False)

    def lines(self, timeout):
        """Complete stdout lines that arrive within timeout, each with its arrival time."""
        fd = self.proc.stdout.fileno()
        ready, _, _ = select.select([fd], [], [], max(0.0, timeout))
        if not ready:
            return []
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            return []
        now = time.monotonic()
        if not chunk:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.proc.args[0]} ended with status {self.proc.returncode}")
            return []
        parts = (self._tail + chunk).split(b"\n")
        self._tail = parts.pop()
        return [(now, p) for p in parts]

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        """Terminate by pid; kill when it has not ended within 5 s. Returns the exit status."""
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.proc.wait(5)
        for f in (self.out_file, self.err_file, self.proc.stdout):
            if f not in (None, subprocess.DEVNULL):
                f.close()
        return self.proc.returncode


def cpu_seconds(pid):
    """User plus system time of all threads of a process, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def resident_by_mapping(pid):
    """Resident KiB per mapped file (anonymous mappings under their bracketed names)."""
    rss, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+$", head[0]):
                name = os.path.basename(head[5]) if len(head) > 5 else "[anonymous]"
            elif head[0] == "Rss:":
                rss[name] = rss.get(name, 0) + int(head[1])
    return rss


def udp_port_bound(port=PORT):
    want = f":{port:04X}"
    with open("/proc/net/udp") as f:
        return any(line.split()[1].endswith(want) for line in list(f)[1:])


def udp_receive_buffer_errors():
    with open("/proc/net/snmp") as f:
        rows = [line.split() for line in f if line.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.01)


# --- helpers ------------------------------------------------------------------------

def osc_message(text):
    def pad(b):
        return b + b"\0" * (4 - len(b) % 4)
    return pad(b"/vorna") + pad(b",s") + pad(text.encode())


def spread(values):
    return f"{statistics.median(values):.3f} (min {min(values):.3f}, max {max(values):.3f}, n={len(values)})"


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, round(p / 100 * len(s) + 0.5) - 1))]


class Bench:
    def __init__(self, args):
        self.args = args
        build = Path(args.build).resolve()
        self.program = build / "bin" / "vorna"
        self.reference = build / "bin" / "vorna_reference"
        self.quad = build / "bin" / "vorna_reference_quad"
        self.text_reference = build / "bin" / "vorna_reference_text"
        self.sender = build / "bin" / "osc_send"
        self.output_cost_exe = build / "bin" / "output_cost"
        for exe in (self.program, self.reference, self.quad, self.text_reference, self.sender, self.output_cost_exe):
            if not exe.exists():
                raise SystemExit(f"bench: {exe} is missing; build first")
        self.tmp = Path(tempfile.mkdtemp(prefix="vorna-bench-"))
        self.xvfb = None
        self.summary = []

    def goal(self, name, figure, goal, met):
        self.summary.append((name, figure, goal, met))

    def env(self, lp_threads=None):
        """The children's environment; lp_threads "default" leaves llvmpipe its own thread count."""
        env = dict(os.environ)
        env["DISPLAY"] = self.xvfb.display
        threads = self.args.lp_threads if lp_threads is None else lp_threads
        if threads == "default":
            env.pop("LP_NUM_THREADS", None)
        else:
            env["LP_NUM_THREADS"] = str(threads)
        return env

    def start_frames(self, exe, args=(), lp_threads=None):
        return Child([exe, *args], self.env(lp_threads), stderr_path=self.tmp / "stderr.txt")

    # --- machine ----------------------------------------------------------------------

    def machine(self):
        model = "unknown"
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        renderer = "unknown (glxinfo missing)"
        try:
            out = subprocess.run(["glxinfo", "-B"], env=self.env(), capture_output=True, text=True,
                                 timeout=20).stdout
            found = dict(re.findall(r"^(OpenGL renderer string|OpenGL version string): (.*)$", out, re.M))
            renderer = f"{found.get('OpenGL renderer string', '?')}; {found.get('OpenGL version string', '?')}"
        except (OSError, subprocess.TimeoutExpired):
            pass
        print(f"machine: {os.cpu_count()} cores ({model}); load average {os.getloadavg()[0]:.2f}")
        print(f"GL: {renderer}")
        print(f"Xvfb {self.xvfb.width}x{self.xvfb.height}x24, LP_NUM_THREADS={self.args.lp_threads}")

    # --- frame cost ---------------------------------------------------------------------

    def frame_run(self, exe, args=(), text=None, lp_threads=None):
        """Steady-state CPU per frame (after a warm-up) of the child and of Xvfb, the frame period and the
        child's peak RSS. With text, the program is sent it after its first frame, and the warm-up starts
        once it has taken it."""
        child = self.start_frames(exe, args, lp_threads)
        try:
            frames, t0, warm_until, sent = 0, None, None, None
            ready = text is None
            while t0 is None or time.monotonic() < t0 + self.args.seconds:
                for when, line in child.lines(0.5):
                    if not ready and line == b"received":
                        ready = True
                    if not DIGITS.match(line):
                        continue
                    frames += 1
                    if text is not None and sent is None:
                        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                            s.sendto(osc_message(text), ("127.0.0.1", PORT))
                        sent = time.monotonic()
                    if ready and warm_until is None:
                        warm_until = when + self.args.warmup
                    if t0 is None and warm_until is not None and when >= warm_until:
                        t0, f0 = when, frames
                        c0, x0 = cpu_seconds(child.pid), cpu_seconds(self.xvfb.proc.pid)
                if frames == 0 and time.monotonic() > child.started + 20:
                    raise RuntimeError(f"{exe.name}: no frame within 20 s")
                if not ready and sent is not None and time.monotonic() > sent + 20:
                    raise RuntimeError(f"{exe.name}: the text was not received within 20 s")
            t1, f1 = time.monotonic(), frames
            c1, x1 = cpu_seconds(child.pid), cpu_seconds(self.xvfb.proc.pid)
            rss = peak_rss_kib(child.pid)
        finally:
            child.stop()
        n = f1 - f0
        return {"cpu": (c1 - c0) / n, "xvfb": (x1 - x0) / n, "period": (t1 - t0) / n, "rss": rss / 1024}

    def frame_cost(self):
        groups = []
        for g in range(self.args.groups):
            a1 = self.frame_run(self.program)
            b1 = self.frame_run(self.reference)
            b2 = self.frame_run(self.reference)
            a2 = self.frame_run(self.program)
            groups.append((a1, b1, b2, a2))
            print(f"  ABBA {g + 1}: CPU ms/frame program {a1['cpu'] * 1e3:.2f} {a2['cpu'] * 1e3:.2f}, "
                  f"reference {b1['cpu'] * 1e3:.2f} {b2['cpu'] * 1e3:.2f}; "
                  f"frame period program {a1['period'] * 1e3:.1f} {a2['period'] * 1e3:.1f} ms, "
                  f"reference {b1['period'] * 1e3:.1f} {b2['period'] * 1e3:.1f} ms", flush=True)

        def ratio(key):
            return [(a1[key] + a2[key]) / (b1[key] + b2[key]) for a1, b1, b2, a2 in groups]

        prog = [r for g in groups for r in (g[0], g[3])]
        ref = [r for g in groups for r in (g[1], g[2])]
        cpu = ratio("cpu")
        print(f"frame cost: CPU seconds per frame, program / reference = {spread(cpu)}  [goal <= 1.05]")
        self.goal("frame cost", f"{statistics.median(cpu):.3f} ({min(cpu):.3f} to {max(cpu):.3f})", "<= 1.05",
                  statistics.median(cpu) <= 1.05)
        print(f"  program {statistics.median(r['cpu'] for r in prog) * 1e3:.2f} ms, reference "
              f"{statistics.median(r['cpu'] for r in ref) * 1e3:.2f} ms CPU per frame (medians)")
        print(f"  Xvfb CPU per frame, program / reference = {spread(ratio('xvfb'))}; program "
              f"{statistics.median(r['xvfb'] for r in prog) * 1e3:.2f} ms, reference "
              f"{statistics.median(r['xvfb'] for r in ref) * 1e3:.2f} ms")
        both = [(a1["cpu"] + a1["xvfb"] + a2["cpu"] + a2["xvfb"]) / (b1["cpu"] + b1["xvfb"] + b2["cpu"] + b2["xvfb"])
                for a1, b1, b2, a2 in groups]
        print(f"  program and Xvfb together, per frame, program / reference = {spread(both)}")
        print(f"  frame period, program / reference = {spread(ratio('period'))}; reference "
              f"{statistics.median(r['period'] for r in ref) * 1e3:.1f} ms")

    # --- long texts ---------------------------------------------------------------------

    def long_text(self):
        """The program showing "w0 w1 ..." against the text reference drawing the same quads in one call."""
        threads = self.args.text_lp_threads
        print(f"long text: LP_NUM_THREADS={'unset (llvmpipe: one per core)' if threads == 'default' else threads}")
        peaks = {}
        for n in self.args.text_pieces:
            text = " ".join(f"w{i}" for i in range(n))
            groups = []
            for g in range(self.args.text_groups):
                a1 = self.frame_run(self.program, text=text, lp_threads=threads)
                b1 = self.frame_run(self.text_reference, [n], lp_threads=threads)
                b2 = self.frame_run(self.text_reference, [n], lp_threads=threads)
                a2 = self.frame_run(self.program, text=text, lp_threads=threads)
                groups.append((a1, b1, b2, a2))
                print(f"  {n} pieces, ABBA {g + 1}: CPU ms/frame program {a1['cpu'] * 1e3:.2f} {a2['cpu'] * 1e3:.2f}, "
                      f"reference {b1['cpu'] * 1e3:.2f} {b2['cpu'] * 1e3:.2f}; peak RSS MiB program "
                      f"{a1['rss']:.1f} {a2['rss']:.1f}, reference {b1['rss']:.1f} {b2['rss']:.1f}", flush=True)
            cpu = [(a1["cpu"] + a2["cpu"]) / (b1["cpu"] + b2["cpu"]) for a1, b1, b2, a2 in groups]
            prog = [r for g in groups for r in (g[0], g[3])]
            ref = [r for g in groups for r in (g[1], g[2])]
            peaks[n] = statistics.median(r["rss"] for r in prog)
            ref_peak = statistics.median(r["rss"] for r in ref)
            print(f"long text, {n} pieces: CPU per frame, program / reference = {spread(cpu)}; program "
                  f"{statistics.median(r['cpu'] for r in prog) * 1e3:.2f} ms, reference "
                  f"{statistics.median(r['cpu'] for r in ref) * 1e3:.2f} ms; frame period program "
                  f"{statistics.median(r['period'] for r in prog) * 1e3:.1f} ms, reference "
                  f"{statistics.median(r['period'] for r in ref) * 1e3:.1f} ms; peak RSS program {peaks[n]:.1f} MiB, "
                  f"reference {ref_peak:.1f} MiB", flush=True)
            if n == 1000:
                self.goal("text CPU", f"1,000 pieces: {statistics.median(cpu):.3f} ({min(cpu):.3f} to {max(cpu):.3f})",
                          "<= 1.10", statistics.median(cpu) <= 1.10)
        if 4 in peaks and 10000 in peaks:
            extra = peaks[10000] - peaks[4]
            print(f"  peak RSS, program at 10,000 pieces - at 4 = {extra:.2f} MiB  [goal <= 30 MB]")
            self.goal("text memory", f"10,000 pieces: {extra:.2f} MiB more than 4", "<= 30 MB", extra * 1.048576 <= 30)

    # --- memory -------------------------------------------------------------------------

    def memory_run(self, exe):
        """Peak and per-mapping resident memory after some seconds of frames."""
        child = self.start_frames(exe)
        try:
            first = None
            while first is None or time.monotonic() < first + self.args.memory_seconds:
                for when, line in child.lines(0.2):
                    if first is None and DIGITS.match(line):
                        first = when
                if first is None and time.monotonic() > child.started + 20:
                    raise RuntimeError(f"{exe.name}: no frame within 20 s")
            return peak_rss_kib(child.pid), resident_by_mapping(child.pid)
        finally:
            child.stop()

    def memory(self):
        runs = {"program": [], "reference": [], "quad": []}
        for _ in range(self.args.memory_groups):
            for kind, exe in (("program", self.program), ("reference", self.reference), ("quad", self.quad)):
                runs[kind].append(self.memory_run(exe))

        def peak(kind):
            return statistics.median(r[0] for r in runs[kind]) / 1024

        def mapped_difference(a, b):
            names = set().union(*(r[1] for r in runs[a] + runs[b]))
            diff = {k: statistics.median(r[1].get(k, 0) for r in runs[a]) -
                    statistics.median(r[1].get(k, 0) for r in runs[b]) for k in names}
            top = sorted(diff.items(), key=lambda kv: -kv[1])[:8]
            return ", ".join(f"{k} {v:+.0f}" for k, v in top)

        extra = peak("program") - peak("reference")
        self.goal("memory", f"{extra:.2f} MiB more (textured-quad reference: {peak('program') - peak('quad'):.2f})",
                  "<= 5 MB", extra * 1.048576 <= 5)
        print(f"memory: peak RSS (VmHWM) program - reference = {extra:.2f} MiB  "
              f"[goal <= 5 MB]; program {peak('program'):.1f} MiB, reference {peak('reference'):.1f} MiB")
        print(f"  reference drawing one textured quad - reference = {peak('quad') - peak('reference'):.2f} MiB "
              f"(the driver's cost of drawing anything); program - that = {peak('program') - peak('quad'):.2f} MiB")
        print(f"  resident KiB, program - textured-quad reference: {mapped_difference('program', 'quad')}")
        print(f"  resident KiB, textured-quad reference - reference: {mapped_difference('quad', 'reference')}")

    # --- start-up -----------------------------------------------------------------------

    def startup_run(self, exe):
        child = self.start_frames(exe)
        try:
            while True:
                for when, line in child.lines(0.5):
                    if DIGITS.match(line):
                        return when - child.started
                if time.monotonic() > child.started + 20:
                    raise RuntimeError(f"{exe.name}: no frame within 20 s")
        finally:
            child.stop()

    def startup(self):
        ratios, prog, ref = [], [], []
        for _ in range(self.args.startup_groups):
            a1 = self.startup_run(self.program)
            b1 = self.startup_run(self.reference)
            b2 = self.startup_run(self.reference)
            a2 = self.startup_run(self.program)
            ratios.append((a1 + a2) / (b1 + b2))
            prog += [a1, a2]
            ref += [b1, b2]
        print(f"start-up: exec to first number line, program / reference = {spread(ratios)}  [goal <= 1.10]")
        self.goal("start-up", f"{statistics.median(ratios):.3f} ({min(ratios):.3f} to {max(ratios):.3f})", "<= 1.10",
                  statistics.median(ratios) <= 1.10)
        print(f"  program {statistics.median(prog) * 1e3:.0f} ms, reference {statistics.median(ref) * 1e3:.0f} ms "
              "(medians)")

    # --- output lines -------------------------------------------------------------------

    def output_cost(self):
        """ns per line through ofOutputWriteLine against fwrite + fflush, A B B A rounds in one process."""
        rows = {"pipe": [], "null": []}
        for _ in range(self.args.output_runs):
            for target in rows:
                res = subprocess.run([str(self.output_cost_exe), "time", target, str(self.args.output_rounds),
                                      str(self.args.output_lines), *OUTPUT_LINES], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, timeout=120, check=True)
                rows[target].append([[float(v) for v in line.split()] for line in res.stderr.split("\n") if line])
        names = {"pipe": "a pipe drained by a thread", "null": "/dev/null"}
        medians = []
        for target, runs in rows.items():
            for i in range(len(OUTPUT_LINES)):
                size = int(runs[0][i][0])
                writer = [r[i][1] for r in runs]
                stdio = [r[i][2] for r in runs]
                ratio = [r[i][1] / r[i][2] for r in runs]
                cout = [r[i][3] / r[i][4] for r in runs]
                medians.append(statistics.median(ratio))
                print(f"output line, {size} bytes into {names[target]}: writer {statistics.median(writer):.0f} ns, "
                      f"fwrite + fflush {statistics.median(stdio):.0f} ns; writer / stdio = {spread(ratio)}  "
                      f"[goal <= 1.2]; std::cout << line << std::endl, through the writer / through stdio = "
                      f"{statistics.median(cout):.3f}", flush=True)
        worst = max(medians)
        self.goal("line cost", f"writer / fwrite + fflush, worst of {len(medians)}: {worst:.3f}", "<= 1.2",
                  worst <= 1.2)
        self.output_calls()

    def output_calls(self):
        """System calls per line, from strace -c, for a pipe and /dev/null."""
        if not shutil.which("strace"):
            print("  system calls per line: strace missing")
            return
        few, many = 1000, 6000

        def calls(way, n, target):
            log = self.tmp / "strace.txt"
            subprocess.run(["strace", "-f", "-c", "-o", str(log), str(self.output_cost_exe), "count", way, str(n),
                            OUTPUT_LINES[-1]], stdout=target, stderr=subprocess.DEVNULL, timeout=120, check=True)
            counts = {}
            for line in log.read_text().splitlines():
                cols = line.split()
                if len(cols) >= 5 and cols[-1] != "total" and cols[0][0].isdigit():
                    counts[cols[-1]] = int(cols[3])
            return counts

        for target, name in ((subprocess.PIPE, "pipe"), (subprocess.DEVNULL, "/dev/null")):
            shown = []
            for way in ("writer", "stdio", "cout-writer"):
                a, b = calls(way, few, target), calls(way, many, target)
                per = {k: (b.get(k, 0) - a.get(k, 0)) / (many - few) for k in set(a) | set(b)}
                shown.append(f"{way} " + (", ".join(f"{k} {v:.2f}" for k, v in sorted(per.items()) if v >= 0.005)
                                          or "none"))
            print(f"  system calls per line into {name}: " + "; ".join(shown))

    # --- intake -------------------------------------------------------------------------

    def start_receiver(self, kind, stdout_path):
        if kind == "program":
            child = Child([self.program], self.env(), stdout_path, self.tmp / "stderr.txt")
        else:
            child = Child(["oscdump", "-L", str(PORT)], self.env(), stdout_path, self.tmp / "stderr.txt")
        wait_until(lambda: udp_port_bound() or not child.alive(), 20, f"{kind} to bind the port")
        if not child.alive():
            raise RuntimeError(f"{kind} ended at start")
        if kind == "program" and stdout_path:
            wait_until(lambda: re.search(rb"^\d+$", Path(stdout_path).read_bytes(), re.M), 20, "the first frame")
        time.sleep(0.2)
        return child

    def intake_run(self, kind, rate):
        """Messages sent and received at a steady rate for the intake period."""
        out = self.tmp / f"intake-{kind}.txt"
        child = self.start_receiver(kind, out)
        def counts(line):
            return line == b"received" if kind == "program" else b' /vorna s "' in line

        counted, offset = 0, 0

        def count():
            nonlocal counted, offset
            with open(out, "rb") as f:
                f.seek(offset)
                data = f.read()
            end = data.rfind(b"\n") + 1
            counted += sum(1 for line in data[:end].split(b"\n") if counts(line))
            offset += end
            return counted

        try:
            kernel0 = udp_receive_buffer_errors()
            seconds = self.args.intake_seconds
            threads = min(4, int(rate // 250_000) + 1)
            res = subprocess.run([str(self.sender), str(PORT), f"{rate:.0f}", str(seconds), str(threads)], capture_output=True, text=True,
                                 timeout=seconds + 30)
            _, sent, taken = res.stdout.split()
            sent, taken = int(sent), float(taken)
            last, still = count(), time.monotonic()
            deadline = time.monotonic() + 20
            while last < sent and time.monotonic() - still < 1.0 and time.monotonic() < deadline:
                time.sleep(0.05)
                if count() != last:
                    last, still = counted, time.monotonic()
            kernel = udp_receive_buffer_errors() - kernel0
        finally:
            child.stop()
        got = count()
        queue = sum(int(n) for n in re.findall(rb"dropped the (\d+) oldest", (self.tmp / "stderr.txt").read_bytes()))
        return {"sent": sent, "got": got, "lost": max(0, sent - got), "taken": taken, "kernel": kernel, "queue": queue,
                "paced": taken <= seconds * 1.02}

    def intake(self):
        seconds = self.args.intake_seconds
        best = {"program": None, "oscdump": None}
        failed = {"program": None, "oscdump": None}
        limited = {"program": False, "oscdump": False}

        def step(kind, rate):
            r = self.intake_run(kind, rate)
            note = "" if r["paced"] else " (sender could not keep the rate)"
            print(f"  {kind:8} {rate:>9.0f}/s: sent {r['sent']}, received {r['got']}, lost {r['lost']} "
                  f"(socket buffer overflows {r['kernel']}, queue drops {r['queue']}){note}", flush=True)
            if not r["paced"]:
                limited[kind] = True
            elif r["lost"] == 0:
                best[kind] = rate if best[kind] is None else max(best[kind], rate)
            else:
                failed[kind] = rate if failed[kind] is None else min(failed[kind], rate)
            return r

        rate = self.args.intake_start
        while rate <= self.args.intake_max and any(failed[k] is None and not limited[k] for k in best):
            for kind in best:
                if failed[kind] is None and not limited[kind]:
                    step(kind, rate)
            rate *= 2
        for kind in best:
            for _ in range(self.args.bisect):
                low = best[kind] or self.args.intake_start / 2
                if failed[kind] is None:
                    break
                step(kind, (low * failed[kind]) ** 0.5)

        def shown(kind):
            if best[kind] is None:
                return "none"
            text = f"{best[kind]:.0f}/s"
            if failed[kind] is None:
                text = ">= " + text + (" (sender limit)" if limited[kind] else " (top of the ladder)")
            return text

        print(f"intake: highest rate with nothing lost over {seconds} s: program {shown('program')}, "
              f"oscdump -L {shown('oscdump')}")
        if best["program"] and best["oscdump"]:
            times = best["program"] / best["oscdump"]
            self.goal("intake", f"{times:.2f}x oscdump{' or more' if failed['program'] is None else ''}", ">= 2",
                      times >= 2)
            print(f"  program / oscdump = {best['program'] / best['oscdump']:.2f}"
                  f"{' or more' if failed['program'] is None else ''}  [goal >= 2]")
        if best["oscdump"]:
            double = 2 * best["oscdump"]
            for kind in best:
                r = step(kind, double)
                print(f"  at 2x oscdump's rate ({double:.0f}/s) {kind} loses {r['lost'] / r['sent']:.4f} of the "
                      "messages", flush=True)

    # --- flood --------------------------------------------------------------------------

    def flood_run(self, exe, rate, idle):
        """The program with llvmpipe's own thread count, its stdout a pipe drained here as fast as it goes:
        frames per second while osc_send sends at rate for flood_seconds, and with idle, over idle seconds
        before and after it; how many messages came out as "received" lines, were dropped from the queue or
        overflowed the socket."""
        child = Child([exe], self.env("default"), stderr_path=self.tmp / "stderr.txt")
        fd = child.proc.stdout.fileno()
        tail, received, marks = b"", 0, []

        def read(timeout):
            nonlocal tail, received
            ready, _, _ = select.select([fd], [], [], max(0.0, timeout))
            if not ready:
                return
            try:
                chunk = os.read(fd, 1 << 16)
            except BlockingIOError:
                return
            if not chunk:
                if not child.alive():
                    err = (self.tmp / "stderr.txt").read_bytes()[-500:].decode(errors="replace")
                    raise RuntimeError(f"{exe} ended with status {child.proc.returncode}; stderr ends: {err}")
                return
            now = time.monotonic()
            data = tail + chunk
            end = data.rfind(b"\n") + 1
            tail = data[end:]
            frames = len(NUMBER_LINES.findall(data, 0, end))
            received += len(RECEIVED_LINES.findall(data, 0, end))
            if frames:
                marks.append((now, frames))

        def rate_between(t0, t1):
            return sum(n for t, n in marks if t0 <= t < t1) / (t1 - t0)

        def read_until(t):
            while time.monotonic() < t:
                read(t - time.monotonic())

        try:
            while not marks:
                read(0.5)
                if time.monotonic() > child.started + 20:
                    raise RuntimeError(f"{exe}: no frame within 20 s")
            start = time.monotonic() + self.args.warmup
            read_until(start + idle)
            idle_fps = rate_between(start, start + idle) if idle else None
            kernel0 = udp_receive_buffer_errors()
            seconds = self.args.flood_seconds
            threads = min(4, int(rate // 250_000) + 1)
            sender = subprocess.Popen([str(self.sender), str(PORT), f"{rate:.0f}", str(seconds), str(threads)],
                                      stdout=subprocess.PIPE, text=True)
            sent_at = time.monotonic()
            try:
                while sender.poll() is None and time.monotonic() < sent_at + seconds + 30:
                    read(0.05)
            finally:
                if sender.poll() is None:
                    os.kill(sender.pid, signal.SIGKILL)
                out, _ = sender.communicate(timeout=5)
            if sender.returncode != 0:
                raise RuntimeError(f"osc_send ended with status {sender.returncode}")
            ended = time.monotonic()
            flood_fps = rate_between(sent_at + self.args.flood_settle, ended)
            _, sent, taken = out.split()
            sent, taken = int(sent), float(taken)
            last, still, deadline = received, time.monotonic(), time.monotonic() + 20
            while received < sent and time.monotonic() - still < 1.0 and time.monotonic() < deadline:
                read(0.05)
                if received != last:
                    last, still = received, time.monotonic()
            kernel = udp_receive_buffer_errors() - kernel0
            if idle:
                # Idle again once the flood is taken: the mean of both sides follows a machine whose load drifts.
                after = time.monotonic()
                read_until(after + idle)
                idle_fps = (idle_fps + rate_between(after, after + idle)) / 2
        finally:
            child.stop()
        queue = sum(int(n) for n in re.findall(rb"dropped the (\d+) oldest", (self.tmp / "stderr.txt").read_bytes()))
        return {"idle": idle_fps, "flood": flood_fps, "sent": sent, "got": received, "lost": max(0, sent - received),
                "kernel": kernel, "queue": queue, "paced": taken <= seconds * 1.02}

    def flood_line(self, rate, r):
        fps = f"frames/s idle {r['idle']:.1f}, flooded {r['flood']:.1f}; " if r["idle"] else \
            f"frames/s flooded {r['flood']:.1f}; "
        note = "" if r["paced"] else " (sender could not keep the rate)"
        print(f"  {rate:>7.0f} msg/s: {fps}sent {r['sent']}, received {r['got']}, lost {r['lost']} "
              f"(queue drops {r['queue']}, socket buffer overflows {r['kernel']}){note}", flush=True)

    def flood(self):
        """Frames per second under a flood over idle, and the loss-free intake, both with stdout a drained pipe
        and llvmpipe's own thread count."""
        exe = self.program
        rate = self.args.flood_rate
        print("flood: stdout a pipe drained by the bench, LP_NUM_THREADS unset (llvmpipe: one thread per core)")
        runs = [self.flood_run(exe, rate, self.args.flood_idle) for _ in range(self.args.flood_runs)]
        for r in runs:
            self.flood_line(rate, r)
        ratio = [r["flood"] / r["idle"] for r in runs]
        print(f"flood: frames per second at {rate:.0f} msg/s / idle = {spread(ratio)}; idle "
              f"{statistics.median(r['idle'] for r in runs):.1f}/s, flooded {statistics.median(r['flood'] for r in runs):.1f}/s"
              "  [goal >= 0.45, the figure before the writer]", flush=True)
        self.goal("flood frames", f"{statistics.median(ratio):.3f} of idle ({min(ratio):.3f} to {max(ratio):.3f})",
                  ">= 0.45", statistics.median(ratio) >= 0.45)
        results = {rate: runs}
        best, failed, limited = None, None, None
        for step in sorted(set(self.args.flood_ladder) | {rate}):
            if step not in results:
                results[step] = [self.flood_run(exe, step, 0)]
                self.flood_line(step, results[step][0])
            rs = results[step]
            if not all(r["paced"] for r in rs):
                limited = step
                break
            if any(r["lost"] for r in rs):
                failed = step
                break
            best = step
        shown = "none" if best is None else f"{best:.0f}/s"
        if failed:
            shown += f", loss at {failed:.0f}/s"
        elif limited:
            shown += f" (the sender could not keep {limited:.0f}/s)"
        elif best is not None:
            shown += " (top of the ladder)"
        print(f"flood intake: highest rate with every message received over {self.args.flood_seconds:.0f} s: {shown}"
              "  [goal >= 200000, the figure before the writer]")
        self.goal("flood intake", shown, ">= 200,000/s", best is not None and best >= 200_000)

    # --- latency ------------------------------------------------------------------------

    def latency_run(self, kind):
        if kind == "program":
            child = Child([self.program], self.env(), stderr_path=self.tmp / "stderr.txt")
        else:
            child = Child(["oscdump", "-L", str(PORT)], self.env(), stderr_path=self.tmp / "stderr.txt")
        count, gap = self.args.latency_count, self.args.latency_gap
        sent, arrived, frames = {}, {}, []
        pending = None
        try:
            ready = (lambda: frames) if kind == "program" else udp_port_bound
            deadline = time.monotonic() + 20
            while not ready():
                for when, line in child.lines(0.05):
                    if DIGITS.match(line):
                        frames.append(when)
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{kind} did not start")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect(("127.0.0.1", PORT))
                start = time.monotonic() + 0.2
                seq = 0
                end = start + count * gap + 1.0
                while time.monotonic() < end and len(arrived) < count:
                    due = start + seq * gap
                    wait = due - time.monotonic() if seq < count else end - time.monotonic()
                    if seq < count and wait <= 0:
                        text = f"l{seq}"
                        packet = osc_message(text)
                        sent[text] = time.monotonic()
                        s.send(packet)
                        seq += 1
                        continue
                    for when, line in child.lines(wait):
                        if kind == "program":
                            if DIGITS.match(line):
                                frames.append(when)
                            elif line == b"received":
                                pending = when
                            elif pending is not None:
                                arrived[line.decode()] = pending
                                pending = None
                        else:
                            m = re.search(rb' /vorna s "(.*)"$', line)
                            if m:
                                arrived[m.group(1).decode()] = when
        finally:
            child.stop()
        lat = [(arrived[t] - sent[t]) * 1e3 for t in sent if t in arrived]
        period = (frames[-1] - frames[1]) / (len(frames) - 2) * 1e3 if len(frames) > 2 else float("nan")
        return lat, len(sent) - len(lat), period

    def latency(self):
        lat, missing, period = self.latency_run("program")
        dump, dump_missing, _ = self.latency_run("oscdump")
        med = statistics.median(lat)
        print(f"latency: sendto to 'received' line over {len(lat)} messages {self.args.latency_gap * 1e3:.0f} ms "
              f"apart: program median {med:.2f} ms, p99 {percentile(lat, 99):.2f} ms, missing {missing}; "
              f"frame period {period:.2f} ms")
        print(f"  median - frame period = {med - period:.2f} ms  [goal <= 1 ms]")
        self.goal("latency", f"median {med:.2f} ms, frame period {period:.2f} ms", "median <= period + 1 ms",
                  med <= period + 1)
        print(f"  oscdump -L send-to-print: median {statistics.median(dump):.2f} ms, p99 "
              f"{percentile(dump, 99):.2f} ms, missing {dump_missing}")

    def run(self):
        try:
            self.run_parts()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def run_parts(self):
        with Xvfb(1920, 1080) as xvfb:
            self.xvfb = xvfb
            self.machine()
            parts = self.args.parts.split(",")
            if "frame" in parts:
                self.frame_cost()
            if "text" in parts:
                self.long_text()
            if "memory" in parts:
                self.memory()
            if "startup" in parts:
                self.startup()
            if "output" in parts:
                self.output_cost()
            if "intake" in parts:
                self.intake()
            if "flood" in parts:
                self.flood()
            if "latency" in parts:
                self.latency()
        print("summary:")
        for name, figure, goal, met in self.summary:
            print(f"  {name:11} {figure:50} goal {goal:25} {'met' if met else 'missed'}")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("build", nargs="?", default=str(ROOT / "build" / "default"))
    p.add_argument("--parts", default="frame,text,memory,startup,output,intake,flood,latency")
    p.add_argument("--lp-threads", type=int, default=0,
                   help="llvmpipe threads; 0 rasterizes on the calling thread, the steadiest CPU figures")
    p.add_argument("--groups", type=int, default=4, help="A B B A groups for frame cost")
    p.add_argument("--seconds", type=float, default=5.0, help="measured seconds per frame-cost run")
    p.add_argument("--warmup", type=float, default=1.0, help="seconds after the first frame before measuring")
    p.add_argument("--text-pieces", type=lambda v: [int(n) for n in v.split(",")], default=[4, 1000, 10000],
                   help="piece counts of the long-text figure")
    p.add_argument("--text-groups", type=int, default=2, help="A B B A groups per piece count")
    p.add_argument("--text-lp-threads", default="default",
                   help="llvmpipe threads for the long-text figure; default: llvmpipe's own count, where the cost "
                   "of many draws shows")
    p.add_argument("--memory-groups", type=int, default=3)
    p.add_argument("--memory-seconds", type=float, default=2.0, help="seconds of frames before reading memory")
    p.add_argument("--startup-groups", type=int, default=5)
    p.add_argument("--intake-seconds", type=float, default=5.0)
    p.add_argument("--intake-start", type=float, default=10000)
    p.add_argument("--intake-max", type=float, default=2_560_000)
    p.add_argument("--bisect", type=int, default=2)
    p.add_argument("--output-runs", type=int, default=3, help="processes per target for the line cost")
    p.add_argument("--output-rounds", type=int, default=100, help="A B B A rounds per line in each process")
    p.add_argument("--output-lines", type=int, default=1000, help="lines per round")
    p.add_argument("--flood-rate", type=float, default=100_000, help="msg/s of the flood against idle frames")
    p.add_argument("--flood-runs", type=int, default=3, help="runs at the flood rate")
    p.add_argument("--flood-ladder", type=lambda v: [float(n) for n in v.split(",")],
                   default=[50_000, 100_000, 150_000, 200_000, 300_000, 400_000],
                   help="msg/s tried for the loss-free intake, upwards, up to the first loss")
    p.add_argument("--flood-idle", type=float, default=2.0,
                   help="seconds of idle frames measured before and after the flood")
    p.add_argument("--flood-seconds", type=float, default=3.0, help="seconds of each flood")
    p.add_argument("--flood-settle", type=float, default=0.5, help="seconds into the flood before frames count")
    p.add_argument("--latency-count", type=int, default=1000)
    p.add_argument("--latency-gap", type=float, default=0.010)
    Bench(p.parse_args()).run()


if __name__ == "__main__":
    main()
