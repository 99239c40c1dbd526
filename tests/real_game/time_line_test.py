#!/usr/bin/env python3
"""The spectator's time line with a real OpenArena.

Under Xvfb, each program in its own temporary HOME:

  1. OpenArena plays its own demo088-test1.dm_71, complete, once: the time from
     launch to the first snapshot it reads is the engine's start-up S on this
     machine, in this run;
  2. a stand-in recorder appends that demo record by record to the camera's
     streamrecord.dm_71 at its recorded pace (20 records a second);
  3. VekRelay, VekCam and two viewers run from the start: viewer A with
     --behind 20, viewer B without; each starts its OpenArena through a wrapper
     that adds cl_shownet 3, so the engine names every snapshot it reads in the
     viewer's qconsole.log: behind(N) = time the line appeared - time message
     N was appended;
  4. at MOVE_AT s of the match the test writes "move 30" on viewer B's standard
     input (the engine's MoveTo, as a click on the time line), and once the
     moved game has played LIVE_AFTER s, "live" (Back to live).

Passes when
  (a) A plays S_A + 20 +- 3 s behind (median over the 10 s after its first
      snapshot has been shown for 5 s), S_A being the start-up of A's own
      engine (launch to first snapshot; the machine's load may make it
      differ from S);
  (b) after the move, B's new engine shows as its first snapshot (the first
      after the entry head's own, which are sent without delta) one within 1 s
      of game time of 30 s into the match (the demo's messages are 50 ms apart);
  (c) within S + 3 s + 10 s of Back to live, B plays at most S + 3 s behind
      (median over 5 s; S or its own engine's start-up when the machine's load
      made that longer, as the live test allows) and its snapshots advance;
and no engine's console shows a demo error. Every figure is printed either way.
"""

import argparse
import os
import re
import secrets
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

from live_test import (DEMO_IN_PAK, DEMO_PAK, RECORD_INTERVAL, RECORDING, SHOWNET, SHOWNET_DUMP,
                       SPECTATOR_SETTINGS, Recorder, Spectator, Watcher, demo_records, kill_engine,
                       measure_startup, own_startup, window)
from real_game_support import Failure, Run, find_program, start_xvfb, text, vek_programs, write

BEHIND = 20  # viewer A's --behind
MOVE_AT = 50  # seconds into the match when viewer B is moved ...
MOVE_TO = 30  # ... to this match time
LIVE_AFTER = 8  # seconds the moved game plays before B goes back to live ...
LIVE_LIMIT = 40  # ... at most this long after the move
MARGIN = 3
FIRST_WINDOW = 10
BUDGET_SECONDS = 170  # the whole run; ctest allows 300


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding relay/, camera/, viewer/")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    relay_bin, camera_bin, viewer_bin = vek_programs(args.bin_dir)

    root = tempfile.mkdtemp(prefix="vek-timeline-")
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
        # Message numbers in order; the first snapshot comes with the message
        # after the game state (match time 0).
        sequences = [sequence for sequence, _ in records]
        first_snapshot = sequences[1]
        start_xvfb(run, xvfb)
        base_env = dict(os.environ, DISPLAY=run.display, LIBGL_ALWAYS_SOFTWARE="1")
        base_env.pop("WAYLAND_DISPLAY", None)

        # 1. The engine's own start-up on this machine, now.
        startup = measure_startup(run, openarena, base_env, demo, 0)
        run.log("engine start-up S = %.2f s" % startup)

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

        def start_viewer(name, extra):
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
                                                         "--viewer-port", viewer_port, "--game", "openarena",
                                                         "--game-program", wrapper] + extra,
                               env, stdin=subprocess.PIPE)
            run.logs.append(("OpenArena of viewer %s" % name[-1], spectator.console))
            chain.append(("VekStream " + name[-1], viewer))
            run.wait_for("viewer %s to connect" % name[-1],
                         lambda: "Waiting for Quake 3 Demo to start" in text(viewer.log_path), 20, chain)
            return spectator, viewer

        # 3. The viewers, then the camera and the recording.
        watcher.start()
        spectator_a, _ = start_viewer("viewerA", ["--behind", str(BEHIND)])
        spectator_b, viewer_b = start_viewer("viewerB", [])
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
        recorder = Recorder(recording, records, 10 ** 6, 0)
        recorder.start()
        run.wait_for("the recorder to start", lambda: recorder.started, 5)
        origin = recorder.started

        def command(line):
            viewer_b.stdin.write((line + "\n").encode())
            viewer_b.stdin.flush()
            run.log("viewer B: %s at %.1f s of the match" % (line, time.monotonic() - origin))

        # 4. The match: B moved, then back to live.
        moved = live = None
        engines_before_move = 0
        engines_before_live = 0
        end = None
        while end is None or time.monotonic() < end:
            now = time.monotonic()
            if run.remaining() < 15:
                raise Failure("out of time at %.0f s of the match" % (now - origin))
            for name, process in chain:
                if process.poll() is not None:
                    raise Failure("%s ended (status %s) during the match" % (name, process.returncode))
            if moved is None and now - origin >= MOVE_AT:
                engines_before_move = len(spectator_b.engines)
                command("move %d" % MOVE_TO)
                moved = now
            # Back to live once the moved game has shown LIVE_AFTER s of the
            # match (its engine's start-up first), or LIVE_LIMIT s after the move.
            moved_lines = [t for t, _, e in spectator_b.snapshots if e >= engines_before_move] \
                if moved is not None and len(spectator_b.engines) > engines_before_move else []
            if moved is not None and live is None and (
                    (moved_lines and now - moved_lines[0] >= LIVE_AFTER) or now - moved >= LIVE_LIMIT):
                engines_before_live = len(spectator_b.engines)
                command("live")
                live = now
                end = live + startup + MARGIN + 10
            for spectator in spectators:
                for engine in spectator.engines:
                    if engine["pid"] not in run.extra_pids:
                        run.extra_pids.append(engine["pid"])
            time.sleep(0.1)
        finished = time.monotonic()
        watcher.stop()
        appended = recorder.appended
        problems = []
        print("Engine start-up S = %.2f s" % startup)

        # (a) A, --behind 20.
        if not spectator_a.snapshots:
            problems.append("(a): viewer A's game showed no snapshot")
        else:
            first = spectator_a.snapshots[0][0] + 5
            behind, numbers, _ = window(spectator_a, appended, first, first + FIRST_WINDOW)
            # The start-up of A's own engine (launch to first snapshot): the
            # machine's load during the run may make it differ from S.
            own = own_startup(spectator_a, first, first + FIRST_WINDOW)
            if not behind or own is None:
                problems.append("(a): viewer A shows no snapshot of the recording")
            else:
                median = statistics.median(behind)
                want = own + BEHIND
                print("  (a) viewer A (--behind %d) behind median %.2f s over %d snapshot lines (%d-%d); its "
                      "engine's start-up %.2f s; wanted %.2f +- %d s"
                      % (BEHIND, median, len(behind), numbers[0], numbers[-1], own, want, MARGIN))
                if abs(median - want) > MARGIN:
                    problems.append("(a): viewer A plays %.2f s behind (wanted %.2f +- %d s)"
                                    % (median, want, MARGIN))

        # (b) B moved to 30 s: the first snapshot its new engine shows.
        lines = [(n, d) for (_, n, e), d in zip(spectator_b.snapshots, spectator_b.deltas)
                 if e == engines_before_move]
        if not lines:
            problems.append("(b): viewer B started no game that showed a snapshot after the move")
        else:
            # The head's own snapshots come first, each without delta.
            head = 0
            while head + 1 < len(lines) and lines[head][1] == -1:
                head += 1
            first_shown = lines[head][0]
            match_time = None
            if first_shown in sequences:
                match_time = (sequences.index(first_shown) - sequences.index(first_snapshot)) * RECORD_INTERVAL
            print("  (b) viewer B moved to %d s: its new engine's first snapshot %d (after %d of the head) is "
                  "%s s into the match" % (MOVE_TO, first_shown, head,
                                           "?" if match_time is None else "%.2f" % match_time))
            if match_time is None or abs(match_time - MOVE_TO) > 1.0:
                problems.append("(b): the first snapshot after the move is at %s s of the match, not within "
                                "1 s of %d s" % (match_time, MOVE_TO))

        # (c) B back to live: the engine started after it, over the last 5 s.
        settled = live + startup + MARGIN + 10
        seen = [(t, n) for t, n, e in spectator_b.snapshots
                if e >= engines_before_live and settled - 5 <= t <= settled and n in appended]
        if not seen:
            problems.append("(c): viewer B shows no snapshot after Back to live")
        else:
            behind = [t - appended[n] for t, n in seen]
            median = statistics.median(behind)
            # S, or the start-up of B's own engine when the machine's load
            # made it longer (as the live test allows).
            own = own_startup(spectator_b, settled - 5, settled)
            limit = max(startup, own if own is not None else 0) + MARGIN
            print("  (c) viewer B after Back to live: behind median %.2f s over %d lines (%d-%d); its engine's "
                  "start-up %s s; allowed %.2f s" % (median, len(behind), seen[0][1], seen[-1][1],
                                                     "?" if own is None else "%.2f" % own, limit))
            if median > limit:
                problems.append("(c): viewer B plays %.2f s behind after Back to live (allowed %.2f s)"
                                % (median, limit))
            if seen[-1][1] - seen[0][1] < 1 / RECORD_INTERVAL or settled - seen[-1][0] > 1.0:
                problems.append("(c): viewer B is not playing after Back to live")
        for spectator in spectators:
            for seen, line in spectator.errors:
                print("  %s at %.1f s of the match: %s" % (spectator.name, seen - origin, line.strip()))
            if spectator.errors:
                problems.append("%s's game reported %d demo error(s), first: %s"
                                % (spectator.name, len(spectator.errors), spectator.errors[0][1].strip()))
        if problems:
            raise Failure("; ".join(problems))
        print("PASS: --behind %d, a move to %d s and Back to live, each within its bounds (run took %.0f s)"
              % (BEHIND, MOVE_TO, finished - run.started))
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
