"""Runs the real program under Xvfb: displays, processes, their output lines, screenshots.

Every wait is bounded; every process started here is ended by its own pid.
"""
import ctypes
import errno
import fcntl
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import termios
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VORNA = Path(os.environ.get("VORNA_BIN", ROOT / "build" / "default" / "bin" / "vorna"))
PORT = 12345


def _free_display():
    for n in range(100, 400):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free X display number between :100 and :399")


class Xvfb:
    """An X server of the given size; use as a context manager."""

    def __init__(self, width=1024, height=768, extra_args=()):
        self.width, self.height = width, height
        self.extra_args = list(extra_args)
        self.number = None
        self.proc = None

    @property
    def display(self):
        return f":{self.number}"

    def start(self, timeout=10):
        for _ in range(5):
            self.number = _free_display()
            self.proc = subprocess.Popen(
                ["Xvfb", self.display, "-screen", "0", f"{self.width}x{self.height}x24", "-nolisten", "tcp", "-noreset",
                 *self.extra_args],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and self.proc.poll() is None:
                if subprocess.run(["xdpyinfo", "-display", self.display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    return self
                time.sleep(0.05)
            self.stop()
        raise RuntimeError("Xvfb did not start")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def screenshot(self):
        """The whole screen as (width, height, RGB bytes)."""
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], capture_output=True, timeout=20,
                             check=True).stdout
        rgb = subprocess.run(["/usr/bin/convert", "xwd:-", "-depth", "8", "rgb:-"], input=xwd, capture_output=True,
                             timeout=20, check=True).stdout
        assert len(rgb) == self.width * self.height * 3
        return self.width, self.height, rgb

    def save_png(self, path):
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], capture_output=True, timeout=20,
                             check=True).stdout
        subprocess.run(["/usr/bin/convert", "xwd:-", str(path)], input=xwd, timeout=20, check=True)


class Program:
    """The program (or any command) with its standard output and error read line by line;
    a stream named in unread goes to a pipe that nobody reads."""

    def __init__(self, args=None, display=None, env=None, cwd=None, unread=(), hold=None, nofile=None):
        """hold: a Hold to start the program in; nofile: its limit of descriptors (soft and hard)."""
        self.args = [str(a) for a in (args or [VORNA])]
        full_env = dict(os.environ)
        full_env.pop("DISPLAY", None)
        if display is not None:
            full_env["DISPLAY"] = display
        full_env.setdefault("LP_NUM_THREADS", "2")
        full_env.update(env or {})
        self.stdout, self.stderr = [], []
        self._cond = threading.Condition()
        self.hold = hold
        limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))) if nofile is not None else None
        self.proc = (hold.popen if hold else subprocess.Popen)(
            self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env, cwd=cwd,
            start_new_session=True, preexec_fn=limit)
        self.pid = self.proc.pid
        self._readers = [threading.Thread(target=self._read, args=(s, lines), daemon=True)
                         for name, s, lines in (("stdout", self.proc.stdout, self.stdout),
                                                ("stderr", self.proc.stderr, self.stderr)) if s and name not in unread]
        for r in self._readers:
            r.start()

    def _read(self, stream, lines):
        for raw in iter(stream.readline, b""):
            with self._cond:
                lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def wait_for(self, predicate, timeout=10, stream="stdout", start=0):
        """Index of the first line from start on for which predicate holds; raises on timeout or exit."""
        lines = self.stdout if stream == "stdout" else self.stderr
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(lines):
                    if predicate(lines[i]):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no matching {stream} line within {timeout}s; "
                                       f"last lines: {lines[-5:]}; stderr: {self.stderr[-5:]}")
                if self.proc.poll() is not None and not any(r.is_alive() for r in self._readers):
                    raise RuntimeError(f"process ended ({self.proc.returncode}) before a matching {stream} line; "
                                       f"stderr: {self.stderr[-10:]}")
                self._cond.wait(min(left, 0.1))

    def wait_line(self, text, timeout=10, stream="stdout", start=0):
        return self.wait_for(lambda line: line == text, timeout, stream, start)

    def wait_frames(self, count=1, timeout=15):
        """Waits until count more number lines have appeared; returns the index of the last."""
        start = self.frame_count()
        return self.wait_for(lambda line: line.isdigit() and self.frame_count() >= start + count, timeout)

    def frame_count(self):
        with self._cond:
            return sum(1 for line in self.stdout if line.isdigit())

    def unread_bytes(self, stream="stdout"):
        """Bytes waiting in the pipe of an unread stream."""
        pipe = self.proc.stdout if stream == "stdout" else self.proc.stderr
        return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]

    def signal(self, sig):
        if self.proc.poll() is None:
            os.kill(self.pid, sig)

    def wait(self, timeout=10):
        """Exit status; kills the process and raises when it has not ended in time."""
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        for r in self._readers:
            r.join(5)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            if self.hold:
                self.hold.release()
            self.proc.wait(5)

    def window_id(self, display, timeout=10):
        out = subprocess.run(["xdotool", "search", "--sync", "--pid", str(self.pid)], capture_output=True, text=True,
                             env={**os.environ, "DISPLAY": display}, timeout=timeout).stdout.split()
        if not out:
            raise RuntimeError("window not found")
        return out[-1]


class Hold:
    """Stops the program's main thread at the start of its first write (write, writev or sendto)
    whose bytes begin with one of the given prefixes, and keeps it there until release(), so
    that the program stands still at a known point while its descriptors and limits are looked
    at or changed. The write is made once released.

    The program is started traced by a thread of this class, the one that issues every ptrace
    request and waits for the program's stops, until release() or the program's end; Popen's
    own waits are held off meanwhile, since they would take those stops. Only the main thread
    is traced: the receiver and Mesa's threads run freely. Signals the program gets meanwhile
    are passed on, and it is killed if this process dies while tracing it. x86_64 only."""

    _TRACEME, _GETREGS, _DETACH, _SYSCALL, _SETOPTIONS, _GETSIGINFO = 0, 12, 17, 24, 0x4200, 0x4202
    _OPTIONS = 0x1 | 0x100000  # PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL
    _SYSCALL_STOP = signal.SIGTRAP | 0x80
    _WRITE, _WRITEV, _SENDTO = 1, 20, 44

    class _Regs(ctypes.Structure):
        _fields_ = [(name, ctypes.c_ulonglong) for name in
                    "r15 r14 r13 r12 rbp rbx r11 r10 r9 r8 rax rcx rdx rsi rdi orig_rax rip cs eflags rsp ss "
                    "fs_base gs_base ds es fs gs".split()]

    _libc = ctypes.CDLL(None, use_errno=True)
    _libc.ptrace.restype = ctypes.c_long
    _libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]

    def __init__(self, prefixes):
        """prefixes: bytes, or a tuple of them."""
        self.prefixes = prefixes if isinstance(prefixes, tuple) else (prefixes,)
        self._cond = threading.Condition()
        self._held = self._done = False
        self._released = threading.Event()
        self._thread = None

    @classmethod
    def _ptrace(cls, request, pid, addr=0, data=0):
        if cls._libc.ptrace(request, pid, addr, data) == -1:
            err = ctypes.get_errno()
            raise OSError(err, os.strerror(err))

    def popen(self, args, preexec_fn=None, **kw):
        """subprocess.Popen, with the program traced from its exec on."""
        def trace_me():
            if preexec_fn:
                preexec_fn()
            self._ptrace(self._TRACEME, 0)

        started, result = threading.Event(), []

        def run():
            try:
                proc = subprocess.Popen(args, preexec_fn=trace_me, **kw)
            except BaseException as e:
                result.append(e)
                started.set()
                return
            with proc._waitpid_lock:  # poll() answers None, wait() waits for the lock
                result.append(proc)
                started.set()
                self._trace(proc.pid)

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        started.wait()
        if isinstance(result[0], BaseException):
            raise result[0]
        return result[0]

    def _next_stop(self, pid):
        """The stop's signal (with 0x80 for a system call), or None once the program has ended;
        its exit is left for Popen to collect."""
        info = os.waitid(os.P_PID, pid, os.WEXITED | os.WSTOPPED | os.WNOWAIT)
        if info.si_code not in (os.CLD_TRAPPED, os.CLD_STOPPED):
            return None
        os.waitid(os.P_PID, pid, os.WSTOPPED | os.WNOHANG)
        return info.si_status

    def _writes_prefix(self, pid, mem):
        """Whether the thread stopped at the entry of a write whose bytes begin with a prefix."""
        regs = self._Regs()
        self._ptrace(self._GETREGS, pid, 0, ctypes.addressof(regs))
        try:
            if regs.orig_rax in (self._WRITE, self._SENDTO):
                buf, size = regs.rsi, regs.rdx
            elif regs.orig_rax == self._WRITEV and regs.rdx > 0:
                buf, size = struct.unpack("QQ", os.pread(mem, 16, regs.rsi))
            else:
                return False
            return os.pread(mem, min(size, max(map(len, self.prefixes))), buf).startswith(self.prefixes)
        except OSError:  # a buffer the write itself will fail on
            return False

    def _trace(self, pid):
        entering, sig = False, 0
        mem = None
        try:
            stop = self._next_stop(pid)  # the SIGTRAP after exec, not passed on
            if stop is not None:
                self._ptrace(self._SETOPTIONS, pid, 0, self._OPTIONS)
                mem = os.open(f"/proc/{pid}/mem", os.O_RDONLY)
            while stop is not None:
                if self._released.is_set():
                    self._ptrace(self._DETACH, pid, 0, sig)
                    break
                self._ptrace(self._SYSCALL, pid, 0, sig)
                stop, sig = self._next_stop(pid), 0
                if stop == self._SYSCALL_STOP:
                    entering = not entering
                    if entering and self._writes_prefix(pid, mem):
                        with self._cond:
                            self._held = True
                            self._cond.notify_all()
                        self._released.wait()
                elif stop is not None and self._signal_stop(pid):
                    sig = stop
        except ProcessLookupError:
            pass  # killed while traced
        finally:
            if mem is not None:
                os.close(mem)
            with self._cond:
                self._done = True
                self._cond.notify_all()

    def _signal_stop(self, pid):
        """Whether a stop for a signal is its delivery, not a group stop after the signal was delivered."""
        info = ctypes.create_string_buffer(128)
        try:
            self._ptrace(self._GETSIGINFO, pid, 0, ctypes.addressof(info))
            return True
        except OSError as e:
            if e.errno == errno.EINVAL:
                return False
            raise

    def wait(self, timeout=60, unless=lambda: False):
        """Until the program is held: True; False when it ended first or unless() held first."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not self._held:
                if self._done or unless():
                    return False
                if time.monotonic() > deadline:
                    raise TimeoutError(f"the program was not held within {timeout}s")
                self._cond.wait(0.01)
        return True

    def release(self, timeout=60):
        """Lets the program go on untraced: once held, at the write where it stopped, or else at
        its next system call; returns when the tracer has let it go."""
        self._released.set()
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise TimeoutError(f"the program was not released within {timeout}s")


def syscall(pid, tid=None):
    """The system call that a thread is in, with its arguments, as numbers; empty when it is in none."""
    try:
        fields = Path(f"/proc/{pid}/task/{tid or pid}/syscall").read_text().split()
        return [int(f, 0) for f in fields] if fields and fields[0] != "running" and int(fields[0]) >= 0 else []
    except (OSError, ValueError):
        return []


def polled(pid, tid=None):
    """The (descriptor, events) pairs that a thread waits for in poll or ppoll; empty when it is in neither."""
    call = syscall(pid, tid)
    if len(call) < 3 or call[0] not in (7, 271) or not 0 < call[2] <= 64:
        return []
    try:
        with open(f"/proc/{pid}/mem", "rb") as mem:
            mem.seek(call[1])
            raw = mem.read(8 * call[2])
    except OSError:
        return []
    return [(fd, events) for fd, events, _ in struct.iter_unpack("ihh", raw)]


def is_running(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def program_at_path_length(folder, length):
    """The program, hard-linked (or copied) at a path of exactly length bytes under folder."""
    path = Path(folder).resolve()
    left = length - len(str(path)) - len("/vorna")
    while left > 0:
        part = min(left - 1, 200)
        if 0 < left - part - 1 < 2:  # no room for one more "/x"
            part -= 2
        path /= "d" * part
        left -= part + 1
    assert left == 0, "folder is too long"
    path.mkdir(parents=True)
    exe = path / "vorna"
    try:
        os.link(VORNA, exe)
    except OSError:
        shutil.copy2(VORNA, exe)
    assert len(str(exe)) == length
    return exe


def descriptors(pid):
    """The process's open descriptors: number to what /proc shows, with a socket's protocol."""
    out = {}
    for entry in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(entry)
            if target.startswith("socket:"):
                target += " " + os.getxattr(entry, "system.sockprotoname").rstrip(b"\0").decode()
        except OSError:
            continue
        out[int(entry.name)] = target
    return out


def wait_until(predicate, what, timeout=60):
    """Until predicate() holds; raises when it has not within timeout seconds."""
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(f"no {what} within {timeout}s")
        time.sleep(0.01)


def send_udp(data, port=PORT, host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.sendto(data, (host, port))


def oscsend(*args, port=PORT):
    """liblo's oscsend: oscsend("/vorna", "s", "hello")."""
    subprocess.run(["oscsend", "localhost", str(port), *[str(a) for a in args]], check=True, timeout=10)


def socket_row(port=PORT):
    """The kernel's row for the UDP socket bound to port: rx_queue bytes and drops."""
    with open("/proc/net/udp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port:
                return {"rx_queue": int(fields[4].split(":")[1], 16), "drops": int(fields[-1])}
    return None


def udp_datagrams_read():
    """Datagrams that the sockets of this network namespace have read (the kernel counts a
    datagram when a receive call takes it off its socket)."""
    with open("/proc/net/snmp") as f:
        header, values = [line.split() for line in f if line.startswith("Udp:")][:2]
    return int(values[header.index("InDatagrams")])


def receiver_in_poll(pid, tid):
    """Whether the thread waits in poll for two descriptors to read: the socket and the wake-up pipe."""
    fds = polled(pid, tid)
    return len(fds) == 2 and all(events == select.POLLIN for _, events in fds)


def wait_queued(pid, read_before, timeout=60):
    """Until the program's receiver has read a datagram more than read_before counted and gone back to
    its poll, so that what the datagram held is queued."""
    deadline = time.monotonic() + timeout
    while True:
        if udp_datagrams_read() > read_before:
            for task in Path(f"/proc/{pid}/task").iterdir():
                if int(task.name) != pid and receiver_in_poll(pid, task.name):
                    return
        if not is_running(pid):
            raise RuntimeError("program ended before its receiver took the datagram")
        if time.monotonic() > deadline:
            raise TimeoutError(f"the receiver did not take the datagram within {timeout}s")
        time.sleep(0.002)


def wait_socket_drained(alive, timeout=60, port=PORT):
    """Until the program's receiver has read everything its socket holds; alive() is
    false once the program has ended."""
    deadline = time.monotonic() + timeout
    while (row := socket_row(port)) is None or row["rx_queue"] > 0:
        if not alive():
            raise RuntimeError("program ended while its socket was being read")
        if time.monotonic() > deadline:
            raise TimeoutError(f"socket buffer not emptied within {timeout}s")
        time.sleep(0.002)



def send_paced(datagrams, alive, group=16, port=PORT):
    """Sends the datagrams, letting the receiver empty the socket buffer after each group,
    so that the kernel drops none however slow the build is; returns how many were sent."""
    sent = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for data in datagrams:
            s.sendto(data, ("127.0.0.1", port))
            sent += 1
            if sent % group == 0:
                wait_socket_drained(alive, port=port)
    wait_socket_drained(alive, port=port)
    return sent
