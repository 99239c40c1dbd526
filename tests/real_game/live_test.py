#!/usr/bin/env python3
"""How far behind the recording a spectator's real game plays.

Under Xvfb, each program in its own temporary HOME:

  1. OpenArena plays its own demo088-test1.dm_71, complete, twice: the median
     time from launch to the first snapshot it reads is the engine's start-up S
     on this machine, in this run;
  2. a stand-in recorder appends that demo record by record to the camera's
     streamrecord.dm_71 at its recorded pace (20 records a second, flushed each
     time) and notes when each message was appended;
  3. VekRelay, VekCam and viewer A (VekStream) run from the start; viewer B
     connects 45 s into the match; at 80 s the recording stops for 12 s, then
     goes on;
  4. each viewer starts its OpenArena through a wrapper that adds cl_shownet 3,
     so the engine names every snapshot it reads in the viewer's qconsole.log;
     the test reads that file as it grows and stamps each line:
     behind(N) = time the line appeared - time message N was appended.

Passes when
  (a) A plays at most S + 3 s behind once it plays (median over the 10 s after
      its first snapshot), where S is the larger of the start-up measured in
      step 1 and the start-up of the spectator's own engine (launch to first
      snapshot), which the machine's load during the run may make longer;
  (b) within 20 s of connecting, B plays at most S + 3 s behind (median over
      5 s) and its snapshots still advance;
  (c) within 20 s of the recording going on again, every spectator's game plays
      at most S + 3 s behind (median over 5 s) and still advances;
and no engine's console shows a demo error. Every figure is printed either way.
Options given as --viewer-arg=ARG (one argument each, repeatable) are passed to
both viewers.
"""

import argparse
import os
import re
import secrets
import shlex
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from real_game_support import (ENGINE_ERRORS, ENGINE_SETTINGS, Failure, Run, alive, find_program, start_xvfb,
                               text, vek_programs, write)

# The spectators' engines run at the engine's own frame cap (85): before its
# first snapshot shows, a client reads one demo message per frame.
SPECTATOR_SETTINGS = [("85" if i > 0 and ENGINE_SETTINGS[i - 1] == "com_maxfps" else a)
                      for i, a in enumerate(ENGINE_SETTINGS)]

DEMO_PAK = "/usr/share/games/openarena/baseoa/pak6-patch088.pk3"
DEMO_IN_PAK = "demos/demo088-test1.dm_71"
RECORDING = "streamrecord.dm_71"
RECORD_INTERVAL = 0.05  # the demo's pace: 20 server messages a second
STARTUP_RUNS = 2
JOIN_AT = 45  # seconds into the match when viewer B connects
PAUSE_AT = 80  # seconds into the match when the recording stops ...
PAUSE_SECONDS = 12  # ... for this long
FIRST_WINDOW = 10  # seconds after A's first snapshot over which (a) is judged
SETTLE_SECONDS = 20  # after B connects, or after the recording goes on
WINDOW = 5  # the window ending there over which (b) and (c) are judged
MARGIN = 3  # seconds allowed on top of the engine's own start-up
BUDGET_SECONDS = 235  # the whole run; ctest allows 300
POLL = 0.02  # how often the consoles are read
# The engine names each snapshot it reads ("   snapshot:6657  delta:-1  ping:7828").
SHOWNET = ["+set", "cl_shownet", "3"]
SNAPSHOT = re.compile(r"\s+snapshot:(\d+)\s+delta:(-?\d+)\s+ping:(-?\d+)\s*$")
# Besides the engine's error lines: a message whose delta base is missing is dropped.
DEMO_ERRORS = re.compile(r"Delta from invalid frame|Delta frame too old|Delta parseEntitiesNum too old|"
                         r"Demo file was truncated")
# An engine given a demo name without its extension names the file it found
# ("Demo file: demos/NAME.dm_71"): no error.
DEMO_OPENED = re.compile(r"Demo file: ")
# cl_shownet's message dump, left out when a console log is printed.
SHOWNET_DUMP = re.compile(r"GL_EXTENSIONS|\s*\d+:|-{18}$|\s+snapshot:")


def demo_records(data):
    """[(message sequence, record bytes)] of a Quake III demo up to its end marker."""
    records = []
    offset = 0
    while offset + 8 <= len(data):
        sequence, length = struct.unpack_from("<ii", data, offset)
        if length < 0:
            return records
        if offset + 8 + length > len(data):
            break
        records.append((sequence, data[offset:offset + 8 + length]))
        offset += 8 + length
    raise Failure("%s in %s has no end marker" % (DEMO_IN_PAK, DEMO_PAK))


class Recorder(threading.Thread):
    """The player's game: appends the demo's records to the recording at their pace,
    each flushed at once, and stops once for pause_seconds at pause_at seconds
    into the match. Ends the recording with the end marker when stopped or when
    the demo is all written."""

    def __init__(self, path, records, pause_at, pause_seconds):
        super().__init__(daemon=True)
        self.path = path
        self.records = records
        self.pause_at = pause_at
        self.pause_seconds = pause_seconds
        self.appended = {}  # message sequence -> monotonic time it was appended
        self.started = None
        self.paused = None
        self.resumed = None
        self.latest = 0.0  # the most an append came after its time
        self.stopping = threading.Event()
        self.done = threading.Event()

    def run(self):
        try:
            with open(self.path, "ab") as out:
                base = self.started = time.monotonic()
                first = 0  # the record written at base
                for index, (sequence, record) in enumerate(self.records):
                    if self.paused is None and index * RECORD_INTERVAL >= self.pause_at:
                        self.paused = time.monotonic()
                        if self.stopping.wait(self.pause_seconds):
                            break
                        base = self.resumed = time.monotonic()
                        first = index
                    due = base + (index - first) * RECORD_INTERVAL
                    delay = due - time.monotonic()
                    if delay > 0 and self.stopping.wait(delay):
                        break
                    out.write(record)
                    out.flush()
                    self.appended[sequence] = time.monotonic()
                    self.latest = max(self.latest, self.appended[sequence] - due)
                out.write(struct.pack("<ii", -1, -1))
        finally:
            self.done.set()

    def stop(self):
        self.stopping.set()
        self.done.wait(5)


class Spectator:
    """The OpenArena engines one HOME runs, seen through the wrapper's start lines
    and the console log: every snapshot line stamped with the time it appeared,
    every error line. A restarted engine starts qconsole.log again (truncated or
    replaced): reading starts again at its beginning."""

    def __init__(self, name, home, starts):
        self.name = name
        self.console = os.path.join(home, ".openarena", "baseoa", "qconsole.log")
        self.starts = starts
        self.starts_read = 0
        self.identity = None  # (device, inode) of the console log being read
        self.position = 0
        self.partial = b""
        self.logs_started = 0
        self.engines = []  # {"pid", "started", "ended", "log"}
        self.snapshots = []  # (time seen, message number, engine index)
        self.deltas = []  # each snapshot line's delta message number, as snapshots
        self.errors = []  # (time seen, line)
        self.opened = []  # (time seen, line) the engine's "Demo file:" lines

    def poll(self, clock_offset):
        now = time.monotonic()
        self._read_starts(clock_offset)
        for engine in self.engines:
            if engine["ended"] is None and not alive(engine["pid"]):
                engine["ended"] = now
        try:
            with open(self.console, "rb") as f:
                status = os.fstat(f.fileno())
                identity = (status.st_dev, status.st_ino)
                if identity != self.identity or status.st_size < self.position:
                    self.identity = identity
                    self.position = 0
                    self.partial = b""
                    self.logs_started += 1
                f.seek(self.position)
                data = f.read()
        except OSError:
            return
        if not data:
            return
        self.position += len(data)
        lines = (self.partial + data).split(b"\n")
        self.partial = lines.pop()
        engine = len(self.engines) - 1
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            match = SNAPSHOT.match(line)
            if match:
                self.snapshots.append((now, int(match.group(1)), engine))
                self.deltas.append(int(match.group(2)))
            elif line.startswith("GL_EXTENSIONS"):
                continue
            elif DEMO_OPENED.match(line):
                self.opened.append((now, line))
            elif ENGINE_ERRORS.search(line) or DEMO_ERRORS.search(line):
                self.errors.append((now, line))

    def _read_starts(self, clock_offset):
        lines = text(self.starts).splitlines()
        for line in lines[self.starts_read:]:
            fields = line.split()
            if len(fields) == 2 and fields[0].isdigit():
                self.engines.append({"pid": int(fields[0]), "started": float(fields[1]) - clock_offset,
                                     "ended": None, "log": self.logs_started})
        self.starts_read = len(lines)

    def pids(self):
        return [engine["pid"] for engine in self.engines]


class Watcher(threading.Thread):
    """Reads every spectator's console each POLL seconds."""

    def __init__(self):
        super().__init__(daemon=True)
        self.spectators = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()

    def add(self, spectator):
        with self.lock:
            self.spectators.append(spectator)

    def run(self):
        while not self.stopping.is_set():
            # The wrappers stamp their start with the wall clock.
            clock_offset = time.time() - time.monotonic()
            with self.lock:
                for spectator in self.spectators:
                    spectator.poll(clock_offset)
            self.stopping.wait(POLL)

    def stop(self):
        self.stopping.set()
        if self.is_alive():
            self.join(5)


def kill_engine(pid):
    # SIGKILL: OpenArena can hang for good in its renderer's shutdown on SIGTERM
    # under Mesa's software renderer.
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        pass


def measure_startup(run, openarena, env, demo, index):
    """Seconds from launching OpenArena on the complete demo to its first snapshot line."""
    home = os.path.join(run.root, "startup%d" % index)
    demos = os.path.join(home, ".openarena", "baseoa", "demos")
    os.makedirs(demos)
    with open(os.path.join(demos, os.path.basename(DEMO_IN_PAK)), "wb") as f:
        f.write(demo)
    spectator = Spectator("start-up #%d" % (index + 1), home, os.path.join(home, "none"))
    launched = time.monotonic()
    engine = run.start("OpenArena-startup%d" % (index + 1),
                       [openarena] + SPECTATOR_SETTINGS + SHOWNET + ["+demo", os.path.basename(DEMO_IN_PAK)],
                       dict(env, HOME=home), cwd=home)
    try:
        deadline = launched + min(60, max(run.remaining() - 150, 20))
        while not spectator.snapshots:
            if engine.poll() is not None:
                raise Failure("OpenArena ended (status %s) before it showed a snapshot of %s"
                              % (engine.returncode, DEMO_IN_PAK))
            if time.monotonic() > deadline:
                raise Failure("OpenArena showed no snapshot of %s within %.0f s"
                              % (DEMO_IN_PAK, deadline - launched))
            spectator.poll(0)
            time.sleep(POLL)
    finally:
        kill_engine(engine.pid)
        engine.wait()
    if spectator.errors:
        raise Failure("OpenArena reported on the complete demo: %s"
                      % " | ".join(line for _, line in spectator.errors[:5]))
    # Measured: its log would only crowd a failure's printout.
    run.logs = [log for log in run.logs if log[1] != engine.log_path]
    return spectator.snapshots[0][0] - launched


def window(spectator, appended, start, end):
    """behind(N) of the snapshot lines seen from start to end: (values, message numbers, times)."""
    seen = [(t, n) for t, n, _ in spectator.snapshots if start <= t <= end and n in appended]
    return [t - appended[n] for t, n in seen], [n for _, n in seen], [t for t, _ in seen]


def own_startup(spectator, start, end):
    """The start-up of the engine that showed the snapshots from start to end:
    from its launch to its first snapshot; None when there is none."""
    engines = [e for t, _, e in spectator.snapshots if start <= t <= end]
    if not engines or engines[-1] < 0:
        return None
    engine = engines[-1]
    first = next(t for t, _, e in spectator.snapshots if e == engine)
    return first - spectator.engines[engine]["started"]


def judge(what, spectator, appended, start, end, startup, origin, need_play):
    """Prints the figures of one window and returns a problem, or None. The
    allowed lag is the engine's start-up plus MARGIN: S as measured at the
    start, or the start-up of the spectator's own engine when that took
    longer (the machine's load may change during the run; the time from the
    viewer's connection to the engine's launch is the chain's and counts)."""
    behind, numbers, times = window(spectator, appended, start, end)
    span = "%.1f-%.1f s" % (start - origin, end - origin)
    if not behind:
        print("  %s: %s shows no snapshot from %s of the match" % (what, spectator.name, span))
        return "%s: %s shows no snapshot" % (what, spectator.name)
    own = own_startup(spectator, start, end)
    if own is not None and own > startup:
        print("  %s: %s's engine took %.2f s from launch to its first snapshot (S %.2f s)"
              % (what, spectator.name, own, startup))
        startup = own
    limit = startup + MARGIN
    median = statistics.median(behind)
    print("  %s: %s behind median %.2f s, max %.2f s, min %.2f s over %s of the match (%d snapshot lines, "
          "%d-%d, seen %.1f-%.1f s); allowed %.2f s"
          % (what, spectator.name, median, max(behind), min(behind), span, len(behind), numbers[0],
             numbers[-1], times[0] - origin, times[-1] - origin, limit))
    problems = []
    if median > limit:
        problems.append("%s: %s plays %.2f s behind (allowed %.2f s)" % (what, spectator.name, median, limit))
    # Still playing: the snapshots advanced by at least a second of the match in
    # the window, the newest at most a second before its end.
    if need_play and (end - times[-1] > 1.0 or numbers[-1] - numbers[0] < 1 / RECORD_INTERVAL):
        problems.append("%s: %s is not playing at the end of %s (snapshots %d-%d seen %.1f-%.1f s)"
                        % (what, spectator.name, span, numbers[0], numbers[-1], times[0] - origin,
                           times[-1] - origin))
    return "; ".join(problems) or None


def timeline(spectators, appended, origin, until):
    """Every 5 s of the match: how far behind each spectator's newest snapshot is."""
    print("  match time | " + " | ".join("%-30s" % s.name for s in spectators))
    for second in range(5, int(until - origin) + 1, 5):
        at = origin + second
        cells = []
        for spectator in spectators:
            shown = [(t, n) for t, n, _ in spectator.snapshots if t <= at and n in appended]
            if not shown:
                cells.append("-")
                continue
            t, n = shown[-1]
            cells.append("snapshot %d, %.1f s behind%s" % (n, t - appended[n], "" if at - t < 1 else
                                                            " (%.0f s ago)" % (at - t)))
        print("  %8d s | " % second + " | ".join("%-30s" % c for c in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding relay/, camera/, viewer/")
    parser.add_argument("--viewer-arg", action="append", default=[], metavar="ARG",
                        help="one more argument for both VekStream viewers (repeatable; write "
                             "--viewer-arg=--option)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    relay_bin, camera_bin, viewer_bin = vek_programs(args.bin_dir)

    root = tempfile.mkdtemp(prefix="vek-live-")
    os.makedirs(os.path.join(root, "logs"))
    run = Run(root, BUDGET_SECONDS)
    watcher = Watcher()
    recorder = None
    spectators = []
    failed = False
    try:
        openarena = find_program("openarena")
        xvfb = find_program("Xvfb")
        try:
            with zipfile.ZipFile(DEMO_PAK) as pak:
                demo = pak.read(DEMO_IN_PAK)
        except (OSError, KeyError, zipfile.BadZipFile) as error:
            raise Failure("cannot read %s from %s (scripts/install-deps installs openarena): %s"
                          % (DEMO_IN_PAK, DEMO_PAK, error))
        records = demo_records(demo)
        run.log("%s: %d messages (%.0f s of match)" % (DEMO_IN_PAK, len(records),
                                                       len(records) * RECORD_INTERVAL))
        start_xvfb(run, xvfb)
        base_env = dict(os.environ, DISPLAY=run.display, LIBGL_ALWAYS_SOFTWARE="1")
        base_env.pop("WAYLAND_DISPLAY", None)

        # 1. The engine's own start-up on this machine, now.
        startups = []
        for index in range(STARTUP_RUNS):
            startups.append(measure_startup(run, openarena, base_env, demo, index))
            run.log("OpenArena start-up #%d: %.2f s from launch to the first snapshot"
                    % (index + 1, startups[-1]))
        startup = statistics.median(startups)
        limit = startup + MARGIN
        run.log("engine start-up S = %.2f s (median of %s); allowed behind: S + %d = %.2f s"
                % (startup, ", ".join("%.2f" % s for s in startups), MARGIN, limit))

        # 2. The relay.
        relay_ini = os.path.join(root, "relay.ini")
        password = secrets.token_hex(8)
        relay_env = dict(os.environ, VEKCOMM_SETTINGS=relay_ini, QT_QPA_PLATFORM="offscreen")
        subprocess.run([relay_bin, "--set-password"], input=password + "\n", text=True, env=relay_env,
                       capture_output=True, timeout=60, check=True)
        relay = run.start("VekRelay", [relay_bin, "--headless", "--listen", "127.0.0.1",
                                       "--sender-port", "0", "--viewer-port", "0",
                                       "--http-port", "off"], relay_env)
        ports = run.wait_for("VekRelay to listen", lambda: re.search(
            r"sender port (\d+), viewer port (\d+)", text(relay.log_path)), 30, [("VekRelay", relay)])
        sender_port, viewer_port = ports.group(1), ports.group(2)
        chain = [("VekRelay", relay)]

        def start_viewer(name):
            home = os.path.join(root, name)
            starts = os.path.join(home, "engine-starts")
            wrapper = os.path.join(home, "openarena")
            # The spectator's engine: the test's settings and cl_shownet 3 before
            # the viewer's own arguments; each start noted (pid, wall clock).
            write(wrapper, '#!/bin/sh\necho "$$ $(date +%%s.%%N)" >> %s\nexec %s %s "$@"\n'
                  % (shlex.quote(starts), shlex.quote(openarena),
                     " ".join(shlex.quote(a) for a in SPECTATOR_SETTINGS + SHOWNET)), 0o755)
            os.makedirs(os.path.join(home, ".openarena", "baseoa", "demos"))
            spectator = Spectator("viewer %s" % name[-1], home, starts)
            spectators.append(spectator)
            watcher.add(spectator)
            env = dict(base_env, HOME=home, VEKCOMM_SETTINGS=os.path.join(root, name + ".ini"),
                       QT_QPA_PLATFORM="offscreen")
            viewer = run.start("VekStream-" + name[-1], [viewer_bin, "--headless", "--relay", "127.0.0.1",
                                                         "--viewer-port", viewer_port, "--game", "openarena",
                                                         "--game-program", wrapper] + args.viewer_arg,
                               env)
            run.logs.append(("OpenArena of viewer %s" % name[-1], spectator.console))
            chain.append(("VekStream " + name[-1], viewer))
            return spectator, viewer

        # 3. Viewer A, then the camera; the recording starts once the relay took the camera.
        watcher.start()
        spectator_a, viewer_a = start_viewer("viewerA")
        run.wait_for("viewer A to connect", lambda: "Waiting for Quake 3 Demo to start"
                     in text(viewer_a.log_path), 20, chain)
        player = os.path.join(root, "player")
        recording = os.path.join(player, ".openarena", "baseoa", "demos", RECORDING)
        os.makedirs(os.path.dirname(recording))
        camera_ini = os.path.join(root, "camera.ini")
        write(camera_ini, "[Config]\nQuake2Dir=\nRecordDemoKey=-1\nStartMiniMized=0\n")
        camera = run.start("VekCam", [camera_bin, "--headless", "--relay", "127.0.0.1", "--sender-port",
                                      sender_port, "--game", "openarena"],
                           dict(base_env, HOME=player, VEKCOMM_SETTINGS=camera_ini, VEKCAM_PASSWORD=password,
                                QT_QPA_PLATFORM="offscreen"))
        chain.append(("VekCam", camera))
        run.wait_for("VekCam to be accepted", lambda: "Waiting for Quake 3 Demo to start"
                     in text(camera.log_path), 20, chain)
        recorder = Recorder(recording, records, PAUSE_AT, PAUSE_SECONDS)
        recorder.start()
        run.wait_for("the recorder to start", lambda: recorder.started, 5)
        origin = recorder.started
        run.log("recording %s: %d messages a second, stopping at %d s for %d s"
                % (recording, round(1 / RECORD_INTERVAL), PAUSE_AT, PAUSE_SECONDS))

        # 4. The match: B joins, the recording stops and goes on.
        joined = None
        reported = set()
        end = None
        while end is None or time.monotonic() < end:
            now = time.monotonic()
            if run.remaining() < 20:
                raise Failure("out of time at %.0f s of the match" % (now - origin))
            if joined is None and now - origin >= JOIN_AT:
                spectator_b, viewer_b = start_viewer("viewerB")
                joined = now
                run.log("viewer B connects at %.1f s of the match" % (joined - origin))
            if end is None and recorder.resumed is not None:
                end = recorder.resumed + SETTLE_SECONDS + 0.5
                run.log("the recording went on at %.1f s of the match after a %.1f s stop"
                        % (recorder.resumed - origin, recorder.resumed - recorder.paused))
            if recorder.paused is not None and "paused" not in reported:
                reported.add("paused")
                run.log("the recording stops at %.1f s of the match" % (recorder.paused - origin))
            if recorder.done.is_set() and recorder.resumed is None:
                raise Failure("the recorder ended at %.1f s of the match" % (now - origin))
            for name, process in chain:
                if process.poll() is not None and name not in reported:
                    reported.add(name)
                    run.log("%s ended with status %s" % (name, process.returncode))
                    if not name.startswith("VekStream"):
                        raise Failure("%s ended (status %s) during the match" % (name, process.returncode))
            for spectator in spectators:
                for index, engine in enumerate(spectator.engines):
                    key = (spectator.name, index)
                    if key not in reported:
                        reported.add(key)
                        run.extra_pids.append(engine["pid"])
                        run.log("%s started OpenArena #%d (pid %d) at %.1f s of the match"
                                % (spectator.name, index + 1, engine["pid"], engine["started"] - origin))
                    if engine["ended"] is not None and key + ("ended",) not in reported:
                        reported.add(key + ("ended",))
                        run.log("%s: OpenArena #%d ended at %.1f s of the match"
                                % (spectator.name, index + 1, engine["ended"] - origin))
                first = spectator.snapshots[:1]
                if first and (spectator.name, "first") not in reported:
                    reported.add((spectator.name, "first"))
                    run.log("%s: first snapshot %d at %.1f s of the match"
                            % (spectator.name, first[0][1], first[0][0] - origin))
            time.sleep(0.1)
        recorder.stop()
        finished = time.monotonic()
        watcher.stop()

        # 5. The verdicts.
        appended = recorder.appended
        print("Engine start-up S = %.2f s; allowed behind S + %d = %.2f s" % (startup, MARGIN, limit))
        print("The recorder appended %d messages, each at most %.0f ms after its time"
              % (len(appended), recorder.latest * 1000))
        print("Behind the recording, every 5 s of the match (B connected at %.1f s, the recording stopped "
              "at %.1f s and went on at %.1f s):" % (joined - origin, recorder.paused - origin,
                                                      recorder.resumed - origin))
        timeline(spectators, appended, origin, finished)
        for spectator in spectators:
            for index, engine in enumerate(spectator.engines):
                shown = [(t, n) for t, n, e in spectator.snapshots if e == index]
                print("  %s: OpenArena #%d ran from %.1f s to %s of the match; %s"
                      % (spectator.name, index + 1, engine["started"] - origin,
                         "%.1f s" % (engine["ended"] - origin) if engine["ended"] else "the end",
                         "%d snapshot lines (%d-%d), the first %.2f s after its start"
                         % (len(shown), shown[0][1], shown[-1][1], shown[0][0] - engine["started"])
                         if shown else "no snapshot"))
            if spectator.logs_started > len(spectator.engines):
                print("  %s: qconsole.log started %d times" % (spectator.name, spectator.logs_started))
        problems = []
        print("Verdicts:")
        if not spectator_a.snapshots:
            problems.append("(a): viewer A's game showed no snapshot")
            print("  (a): viewer A's game showed no snapshot")
        else:
            first = spectator_a.snapshots[0][0]
            problems.append(judge("(a) from the start", spectator_a, appended, first, first + FIRST_WINDOW,
                                  startup, origin, False))
        settled = joined + SETTLE_SECONDS
        problems.append(judge("(b) joined late", spectator_b, appended, settled - WINDOW, settled, startup,
                              origin, True))
        settled = recorder.resumed + SETTLE_SECONDS
        for spectator in spectators:
            problems.append(judge("(c) after the stop", spectator, appended, settled - WINDOW, settled,
                                  startup, origin, True))
        for spectator in spectators:
            for seen, line in spectator.errors:
                print("  %s at %.1f s of the match: %s" % (spectator.name, seen - origin, line.strip()))
            if spectator.errors:
                problems.append("%s's game reported %d demo error(s), first: %s"
                                % (spectator.name, len(spectator.errors), spectator.errors[0][1].strip()))
        problems = [p for p in problems if p]
        if problems:
            raise Failure("; ".join(problems))
        print("PASS: every spectator played at most its engine's start-up + %d s behind the recording "
              "(S = %.2f s; run took %.0f s)" % (MARGIN, startup, time.monotonic() - run.started))
        return 0
    except (Failure, OSError, subprocess.SubprocessError) as error:
        failed = True
        print("FAIL: %s (run took %.0f s)" % (error, time.monotonic() - run.started), flush=True)
        return 1
    finally:
        if recorder:
            recorder.stop()
        watcher.stop()
        for spectator in spectators:
            for pid in spectator.pids():
                kill_engine(pid)
        run.finish(failed, args.keep, skip=SHOWNET_DUMP)


if __name__ == "__main__":
    sys.exit(main())
