"""What the real-game tests share: the engine's settings and error lines, Xvfb,
and a run that starts processes, waits for conditions and ends everything it
started."""

import os
import re
import shutil
import signal
import subprocess
import time

# Small, windowed and quiet; the console goes to qconsole.log.
ENGINE_SETTINGS = ["+set", "com_hunkMegs", "256", "+set", "logfile", "2",
                   "+set", "r_mode", "-1", "+set", "r_customwidth", "320",
                   "+set", "r_customheight", "240", "+set", "r_fullscreen", "0",
                   "+set", "s_initsound", "0", "+set", "com_maxfps", "30"]

# Lines of OpenArena's console that mean the demo did not play.
ENGINE_ERRORS = re.compile(r"ERROR|couldn't open|truncated|Illegible|CL_ParseServerMessage|"
                           r"Bad demo|Demo file", re.IGNORECASE)


class Failure(Exception):
    pass


class Run:
    """The run's folders, processes and logs; ends every process it started."""

    def __init__(self, root, budget):
        self.root = root
        self.budget = budget  # seconds the whole run may take
        self.started = time.monotonic()
        self.processes = []  # (name, Popen)
        self.logs = []  # (name, path)
        self.extra_pids = []
        self.display = None

    def finish(self, failed, keep, **log_options):
        """Ends every process; after a failure prints the logs (print_logs'
        options); removes the run's folder unless kept (keep, or
        VEK_KEEP_FAILED after a failure)."""
        self.stop_all()
        if failed:
            self.print_logs(**log_options)
        if keep or failed and os.environ.get("VEK_KEEP_FAILED"):
            print("Kept %s" % self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def remaining(self):
        return self.budget - (time.monotonic() - self.started)

    def log(self, text):
        print("[%5.1fs] %s" % (time.monotonic() - self.started, text), flush=True)

    def start(self, name, argv, env, cwd=None, stdin=subprocess.DEVNULL):
        """Starts a program, its output in the run's logs; stdin=subprocess.PIPE
        gives the test its standard input (process.stdin)."""
        path = os.path.join(self.root, "logs", name + ".log")
        out = open(path, "wb")
        self.logs.append((name, path))
        process = subprocess.Popen(argv, env=env, cwd=cwd or self.root, stdin=stdin,
                                   stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        out.close()
        self.processes.append((name, process))
        process.log_path = path
        return process

    def wait_for(self, what, condition, seconds, watch=()):
        deadline = time.monotonic() + min(seconds, max(self.remaining(), 1))
        while time.monotonic() < deadline:
            for name, process in watch:
                if process.poll() is not None:
                    raise Failure("%s ended (status %s) while waiting for %s"
                                  % (name, process.returncode, what))
            result = condition()
            if result:
                return result
            time.sleep(0.25)
        raise Failure("timed out after %d s waiting for %s" % (seconds, what))

    def stop_all(self):
        for pid in self.extra_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        for _, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    pass
        deadline = time.monotonic() + 10
        for _, process in self.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                pass
        for pid in self.extra_pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for _, process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except OSError:
                    pass
                process.wait()

    def print_logs(self, extra=(), skip=re.compile(r"GL_EXTENSIONS")):
        for name, path in list(self.logs) + list(extra):
            try:
                with open(path, "rb") as f:
                    lines = f.read().decode("utf-8", "replace").splitlines()
            except OSError:
                continue
            # Lines that match skip are left out (GL_EXTENSIONS is one very long line).
            lines = [line for line in lines if not skip.match(line)]
            print("----- %s (last %d of %d lines) -----" % (name, min(len(lines), 60), len(lines)))
            for line in lines[-60:]:
                print("    " + line[:300])


def vek_programs(bin_dir):
    """(VekRelay, VekCam, VekStream) of a build folder."""
    bin_dir = os.path.abspath(bin_dir)
    return (os.path.join(bin_dir, "relay", "VekRelay"), os.path.join(bin_dir, "camera", "VekCam"),
            os.path.join(bin_dir, "viewer", "VekStream"))


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def text(path):
    data = read(path)
    return data.decode("utf-8", "replace") if data is not None else ""


def write(path, content, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(content)
    if mode:
        os.chmod(path, mode)


def find_program(name):
    found = shutil.which(name, path=os.pathsep.join([os.environ.get("PATH", ""), "/usr/games"]))
    if not found:
        raise Failure("%s is not installed (scripts/install-deps installs it)" % name)
    return found


def start_xvfb(run, xvfb):
    """Xvfb on a display number it picks itself."""
    read_end, write_end = os.pipe()
    path = os.path.join(run.root, "logs", "Xvfb.log")
    with open(path, "wb") as out:
        process = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                                    "-nolisten", "tcp"], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, pass_fds=[write_end],
                                   start_new_session=True)
    run.logs.append(("Xvfb", path))
    run.processes.append(("Xvfb", process))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        raise Failure("Xvfb did not report its display")
    run.display = ":" + number.decode().strip()
    run.log("Xvfb on display %s" % run.display)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False
