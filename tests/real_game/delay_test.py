#!/usr/bin/env python3
"""Spectators of a relay with a delay play the match that many seconds behind;
a caster on the live viewer port plays it near live.

Under Xvfb, each program in its own temporary HOME, with live_test.py's
machinery (the recorder, the console readers, the engine's start-up):

  1. OpenArena plays its own demo088-test1.dm_71, complete, twice: the median
     time from launch to the first snapshot it reads is the engine's start-up S
     on this machine, in this run;
  2. a relay without delay is fed the demo a second at a time by the test
     itself: after each second, its /status.json says the match time there
     (the recording's match time by messages appended);
  3. VekRelay runs with --delay 20 and a live viewer port; a stand-in recorder
     appends the demo at its recorded pace to the camera's recording; viewer A
     (VekStream) watches from the start, viewer B connects 40 s into the match,
     caster C watches on the live viewer port from the start; /status.json is
     read every 2 s;
  4. each spectator's OpenArena names every snapshot it reads (cl_shownet 3):
     behind(N) = time the line appeared - time message N was appended.

Passes when
  (a) A plays from S + 17 to S + 20 + 3 s behind (median over the 10 s after
      its first snapshot), S being the start-up measured in step 1, or the
      spectator's own engine's start-up where that was longer (upper bound)
      or shorter (lower bound);
  (b) over the 5 s after its first snapshot, B plays within the same bounds;
  (c) C plays at most S + 3 s behind (median over the 10 s after its first
      snapshot);
  (d) the match time /status.json shows is 20 +- 2 s behind the recording's
      (median of the readings once it shows one);
and no engine's console shows a demo error. Every figure is printed either way.
"""

import argparse
import json
import os
import re
import secrets
import shlex
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
import zlib

from live_test import (DEMO_IN_PAK, DEMO_PAK, RECORD_INTERVAL, RECORDING, SHOWNET, SHOWNET_DUMP,
                       SPECTATOR_SETTINGS, STARTUP_RUNS, Recorder, Spectator, Watcher, demo_records,
                       kill_engine, measure_startup, own_startup, window)
from real_game_support import Failure, Run, find_program, start_xvfb, text, vek_programs, write

DELAY = 20  # seconds of game time the relay holds the match back
JOIN_AT = 40  # seconds into the match when viewer B connects
FIRST_WINDOW = 10  # seconds after a first snapshot over which A and C are judged
B_WINDOW = 5  # seconds after B's first snapshot over which B is judged
B_LIMIT = 45  # seconds after connecting by which B must have played B_WINDOW
MARGIN = 3  # seconds allowed on top of the engine's own start-up ...
LOW_MARGIN = 3  # ... and below the delay plus the start-up
STATUS_TOLERANCE = 2  # seconds the status page's match time may be off the delay
STATUS_EVERY = 2.0
BUDGET_SECONDS = 170  # the whole run; ctest allows 180


def relay_ports(run, relay, chain):
    """(sender port, viewer port, HTTP port, live viewer port or None) of a headless relay."""
    line = run.wait_for("VekRelay to listen", lambda: re.search(
        r"sender port (\d+), viewer port (\d+), up to \d+ viewers, HTTP port (\d+)",
        text(relay.log_path)), 30, chain)
    live = re.search(r"Live viewer port (\d+)", text(relay.log_path))
    return (int(line.group(1)), int(line.group(2)), int(line.group(3)),
            int(live.group(1)) if live else None)


def status(http_port):
    with urllib.request.urlopen("http://127.0.0.1:%d/status.json" % http_port, timeout=5) as answer:
        return json.load(answer)


def match_times(run, relay_bin, records, relay_env):
    """The match time (s) the recording shows after each second of messages: a
    relay without delay fed the demo a second at a time by a camera written
    here (password, then frames, each answered "ACK"). [time after 20 messages,
    after 40, ...]; None where no match is shown yet."""
    password = secrets.token_hex(8)
    subprocess.run([relay_bin, "--set-password"], input=password + "\n", text=True, env=relay_env,
                   capture_output=True, timeout=60, check=True)
    relay = run.start("VekRelay-times", [relay_bin, "--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                                         "--viewer-port", "0", "--http-port", "0"], relay_env)
    sender_port, _, http_port, _ = relay_ports(run, relay, [("VekRelay", relay)])
    per_frame = int(round(1 / RECORD_INTERVAL))
    times = []
    with socket.create_connection(("127.0.0.1", sender_port), timeout=10) as camera:
        camera.sendall(password.encode())

        def expect(reply):
            got = b""
            while len(got) < len(reply):
                chunk = camera.recv(len(reply) - len(got))
                if not chunk:
                    raise Failure("the relay closed the test's camera connection")
                got += chunk
            if got != reply:
                raise Failure("the relay answered %r, not %r" % (got, reply))

        expect(b"OK3")
        for number, first in enumerate(range(0, len(records), per_frame)):
            body = zlib.compress(b"".join(record for _, record in records[first:first + per_frame]))
            camera.sendall(b"3%03d%06d" % (number, len(body)) + body)
            expect(b"ACK")
            match = status(http_port).get("match")
            times.append(match.get("time_s") if match else None)
    relay.terminate()
    relay.wait(10)
    return times


def recording_time(times, appended_count):
    """The recording's match time once appended_count messages were appended."""
    index = appended_count * RECORD_INTERVAL - 1
    if index < 0 or int(index) >= len(times) or times[int(index)] is None:
        return None
    return times[int(index)] + (index - int(index))


def judge(what, spectator, appended, start, end, startup, origin, low, high):
    """Prints the figures of one window; returns a problem or None. The bounds
    are start-up + low and start-up + high, the start-up being S or the
    spectator's own engine's where that took longer (for the upper bound) or
    less (for the lower)."""
    behind, numbers, times = window(spectator, appended, start, end)
    span = "%.1f-%.1f s" % (start - origin, end - origin)
    if not behind:
        print("  %s: %s shows no snapshot from %s of the match" % (what, spectator.name, span))
        return "%s: %s shows no snapshot" % (what, spectator.name)
    own = own_startup(spectator, start, end)
    upper = max(startup, own or startup) + high
    lower = min(startup, own or startup) + low if low is not None else None
    median = statistics.median(behind)
    print("  %s: %s behind median %.2f s, max %.2f s, min %.2f s over %s of the match (%d snapshot lines, "
          "%d-%d); own start-up %s; allowed %s to %.2f s"
          % (what, spectator.name, median, max(behind), min(behind), span, len(behind), numbers[0], numbers[-1],
             "%.2f s" % own if own is not None else "-", "%.2f" % lower if lower is not None else "0", upper))
    problems = []
    if median > upper:
        problems.append("%s: %s plays %.2f s behind (allowed at most %.2f s)" % (what, spectator.name, median, upper))
    if lower is not None and median < lower:
        problems.append("%s: %s plays %.2f s behind (at least %.2f s wanted)" % (what, spectator.name, median,
                                                                                 lower))
    if end - times[-1] > 1.0:
        problems.append("%s: %s is not playing at the end of %s" % (what, spectator.name, span))
    return "; ".join(problems) or None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding relay/, camera/, viewer/")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    relay_bin, camera_bin, viewer_bin = vek_programs(args.bin_dir)

    root = tempfile.mkdtemp(prefix="vek-delay-")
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
        start_xvfb(run, xvfb)
        base_env = dict(os.environ, DISPLAY=run.display, LIBGL_ALWAYS_SOFTWARE="1")
        base_env.pop("WAYLAND_DISPLAY", None)

        # 1. The engine's own start-up on this machine, now.
        startups = [measure_startup(run, openarena, base_env, demo, index) for index in range(STARTUP_RUNS)]
        startup = statistics.median(startups)
        run.log("engine start-up S = %.2f s (median of %s)" % (startup, ", ".join("%.2f" % s for s in startups)))

        # 2. The recording's match time, second by second.
        times = match_times(run, relay_bin, records, dict(os.environ, QT_QPA_PLATFORM="offscreen",
                                                         VEKCOMM_SETTINGS=os.path.join(root, "times.ini")))
        shown = [t for t in times if t is not None]
        if not shown:
            raise Failure("a relay without delay showed no match time for %s" % DEMO_IN_PAK)
        run.log("the recording's match time runs from %s s to %s s" % (shown[0], shown[-1]))

        # 3. The relay with the delay and a live viewer port (this machine only).
        relay_ini = os.path.join(root, "relay.ini")
        password = secrets.token_hex(8)
        relay_env = dict(os.environ, VEKCOMM_SETTINGS=relay_ini, QT_QPA_PLATFORM="offscreen")
        subprocess.run([relay_bin, "--set-password"], input=password + "\n", text=True, env=relay_env,
                       capture_output=True, timeout=60, check=True)
        relay = run.start("VekRelay", [relay_bin, "--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                                       "--viewer-port", "0", "--http-port", "0", "--delay", str(DELAY),
                                       "--live-viewer-port", "0"], relay_env)
        chain = [("VekRelay", relay)]
        sender_port, viewer_port, http_port, live_port = relay_ports(run, relay, chain)
        if live_port is None:
            raise Failure("the relay named no live viewer port")

        def start_viewer(name, port):
            home = os.path.join(root, name)
            starts = os.path.join(home, "engine-starts")
            wrapper = os.path.join(home, "openarena")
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
                                                         "--viewer-port", str(port), "--game", "openarena",
                                                         "--game-program", wrapper], env)
            run.logs.append(("OpenArena of viewer %s" % name[-1], spectator.console))
            chain.append(("VekStream " + name[-1], viewer))
            run.wait_for("viewer %s to connect" % name[-1], lambda: "Waiting for Quake 3 Demo to start"
                         in text(viewer.log_path), 20, chain)
            return spectator

        watcher.start()
        spectator_a = start_viewer("viewerA", viewer_port)
        spectator_c = start_viewer("casterC", live_port)
        player = os.path.join(root, "player")
        recording = os.path.join(player, ".openarena", "baseoa", "demos", RECORDING)
        os.makedirs(os.path.dirname(recording))
        camera_ini = os.path.join(root, "camera.ini")
        write(camera_ini, "[Config]\nQuake2Dir=\nRecordDemoKey=-1\nStartMiniMized=0\n")
        camera = run.start("VekCam", [camera_bin, "--headless", "--relay", "127.0.0.1", "--sender-port",
                                      str(sender_port), "--game", "openarena"],
                           dict(base_env, HOME=player, VEKCOMM_SETTINGS=camera_ini, VEKCAM_PASSWORD=password,
                                QT_QPA_PLATFORM="offscreen"))
        chain.append(("VekCam", camera))
        run.wait_for("VekCam to be accepted", lambda: "Waiting for Quake 3 Demo to start"
                     in text(camera.log_path), 20, chain)
        # No stop in the recording.
        recorder = Recorder(recording, records, 10 ** 6, 0)
        recorder.start()
        run.wait_for("the recorder to start", lambda: recorder.started, 5)
        origin = recorder.started
        run.log("recording %s at its pace; the relay holds it back %d s" % (recording, DELAY))

        # 4. The match: B joins at JOIN_AT; /status.json read every few seconds.
        spectator_b = None
        joined = None
        readings = []  # (seconds behind the recording, match time shown, seen at)
        next_status = origin + STATUS_EVERY
        end = origin + JOIN_AT + B_LIMIT
        while time.monotonic() < end:
            now = time.monotonic()
            if run.remaining() < 10:
                raise Failure("out of time at %.0f s of the match" % (now - origin))
            if recorder.done.is_set():
                raise Failure("the recorder ended at %.1f s of the match" % (now - origin))
            for name, process in chain:
                if process.poll() is not None:
                    raise Failure("%s ended (status %s) during the match" % (name, process.returncode))
            if spectator_b is None and now - origin >= JOIN_AT:
                spectator_b = start_viewer("viewerB", viewer_port)
                joined = time.monotonic()
                run.log("viewer B connects at %.1f s of the match" % (joined - origin))
            # Once B has played long enough to be judged, the match may end.
            if spectator_b is not None and spectator_b.snapshots:
                end = min(end, spectator_b.snapshots[0][0] + B_WINDOW + 0.5)
            if now >= next_status:
                next_status += STATUS_EVERY
                appended = sum(1 for t in list(recorder.appended.values()) if t <= now)
                match = status(http_port).get("match")
                recorded = recording_time(times, appended)
                if match and match.get("time_s") is not None and recorded is not None:
                    readings.append((recorded - match["time_s"], match["time_s"], now - origin))
            for spectator in spectators:
                for engine in spectator.engines:
                    if engine["pid"] not in run.extra_pids:
                        run.extra_pids.append(engine["pid"])
            time.sleep(0.1)
        recorder.stop()
        watcher.stop()

        # 5. The verdicts.
        appended = recorder.appended
        print("Engine start-up S = %.2f s; the relay's delay %d s" % (startup, DELAY))
        problems = []
        print("Verdicts:")
        for what, spectator, low, high in (("(a) from the start", spectator_a, DELAY - LOW_MARGIN, DELAY + MARGIN),
                                           ("(c) caster", spectator_c, None, MARGIN)):
            if not spectator.snapshots:
                problems.append("%s: %s's game showed no snapshot" % (what, spectator.name))
                print("  " + problems[-1])
                continue
            first = spectator.snapshots[0][0]
            problems.append(judge(what, spectator, appended, first, first + FIRST_WINDOW, startup, origin,
                                  low, high))
        if not spectator_b.snapshots:
            problems.append("(b): viewer B's game showed no snapshot within %d s of connecting" % B_LIMIT)
            print("  " + problems[-1])
        else:
            first = spectator_b.snapshots[0][0]
            run.log("viewer B: first snapshot %.1f s after it connected" % (first - joined))
            problems.append(judge("(b) joined late", spectator_b, appended, first, first + B_WINDOW, startup,
                                  origin, DELAY - LOW_MARGIN, DELAY + MARGIN))
        print("  (d) /status.json: %s" % ", ".join("match time %s s %.1f s behind at %.0f s of the match"
                                                   % (shown, behind, seen) for behind, shown, seen in readings))
        if not readings:
            problems.append("(d): /status.json showed no match time")
        else:
            median = statistics.median(r[0] for r in readings)
            print("  (d) median %.2f s behind the recording (allowed %d +- %d s)" % (median, DELAY,
                                                                                   STATUS_TOLERANCE))
            if abs(median - DELAY) > STATUS_TOLERANCE:
                problems.append("(d): /status.json's match time is %.2f s behind the recording's" % median)
        for spectator in spectators:
            for seen, line in spectator.errors:
                print("  %s at %.1f s of the match: %s" % (spectator.name, seen - origin, line.strip()))
            if spectator.errors:
                problems.append("%s's game reported %d demo error(s), first: %s"
                                % (spectator.name, len(spectator.errors), spectator.errors[0][1].strip()))
        problems = [p for p in problems if p]
        if problems:
            raise Failure("; ".join(problems))
        print("PASS: the relay's spectators played %d s behind, its caster near live (S = %.2f s; run took %.0f s)"
              % (DELAY, startup, time.monotonic() - run.started))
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
