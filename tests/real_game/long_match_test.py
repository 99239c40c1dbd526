#!/usr/bin/env python3
"""A match longer than one demo's 1,000 frames, streamed by the real programs.

Every program runs with --tick-ms 50, each in its own temporary HOME:

  1. VekRelay, and viewer A (VekStream, from the start) whose game is a
     stand-in that notes each start and waits;
  2. VekCam --game openarena with a packet size of 9500 (713 bytes a tick of
     50 ms) is accepted, and OpenArena's own demo088-test1.dm_71 (about 1 MB)
     is written as its recording streamrecord.dm_71: it needs about 1,500
     frames, so past frame 999 the camera goes on in a second demo;
  3. once the second demo has begun, viewer B connects; its game is a real
     OpenArena under Xvfb, started through a wrapper that adds cl_shownet 3,
     so the engine names every snapshot it reads in qconsole.log.

Passes when
  (a) the camera went on in a new demo once and kept streaming;
  (b) viewer A's streamdemo.dm_71 equals the recording byte for byte and its
      game was started once;
  (c) viewer B's OpenArena, given the second demo from a point in its middle,
      plays it: its snapshots advance over at least 5 s of the match and its
      console shows no demo error.
"""

import argparse
import os
import re
import secrets
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

from real_game_support import (ENGINE_ERRORS, ENGINE_SETTINGS, Failure, Run, find_program, read, start_xvfb,
                               text, vek_programs, write)

DEMO_PAK = "/usr/share/games/openarena/baseoa/pak6-patch088.pk3"
DEMO_IN_PAK = "demos/demo088-test1.dm_71"
RECORDING = "streamrecord.dm_71"
DEMO = "streamdemo.dm_71"
TICK_MS = "50"
BYTES_PER_SECOND = 9500  # 713 bytes a tick of 50 ms
BUDGET_SECONDS = 200  # the whole run; ctest allows 300
JOIN_AFTER = 3  # seconds into the second demo when viewer B connects
PLAY_SECONDS = 5  # of the match viewer B's snapshots must advance over
SNAPSHOTS_A_SECOND = 20  # the demo's pace
CONTINUATION = "The stream goes on in a new demo: reconnecting to the relay"
WAITING = "Waiting for Quake 3 Demo to start"
SHOWNET = ["+set", "cl_shownet", "3"]
SNAPSHOT = re.compile(r"\s+snapshot:(\d+)\s+delta:(-?\d+)\s+ping:(-?\d+)\s*$")
DEMO_ERRORS = re.compile(r"Delta from invalid frame|Delta frame too old|Delta parseEntitiesNum too old|"
                         r"Demo file was truncated")
DEMO_OPENED = re.compile(r"Demo file: ")
# cl_shownet's message dump, left out when a console log is printed.
SHOWNET_DUMP = re.compile(r"GL_EXTENSIONS|\s*\d+:|-{18}$|\s+snapshot:")


def console_lines(path):
    """(snapshot numbers, error lines) of an engine's qconsole.log so far."""
    snapshots, errors = [], []
    for line in text(path).splitlines():
        match = SNAPSHOT.match(line)
        if match:
            snapshots.append(int(match.group(1)))
        elif line.startswith("GL_EXTENSIONS") or DEMO_OPENED.match(line):
            continue
        elif ENGINE_ERRORS.search(line) or DEMO_ERRORS.search(line):
            errors.append(line.strip())
    return snapshots, errors


def starts(path):
    """The pids a wrapper or stand-in noted, one start a line."""
    return [int(line.split()[0]) for line in text(path).splitlines() if line.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding relay/, camera/, viewer/")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    relay_bin, camera_bin, viewer_bin = vek_programs(args.bin_dir)

    root = tempfile.mkdtemp(prefix="vek-long-")
    os.makedirs(os.path.join(root, "logs"))
    run = Run(root, BUDGET_SECONDS)
    failed = False
    engines = []
    try:
        openarena = find_program("openarena")
        xvfb = find_program("Xvfb")
        try:
            with zipfile.ZipFile(DEMO_PAK) as pak:
                demo = pak.read(DEMO_IN_PAK)
        except (OSError, KeyError, zipfile.BadZipFile) as error:
            raise Failure("cannot read %s from %s (scripts/install-deps installs openarena): %s"
                          % (DEMO_IN_PAK, DEMO_PAK, error))
        frames = -(-len(demo) // 713)
        run.log("%s: %d bytes, about %d frames of 713 bytes" % (DEMO_IN_PAK, len(demo), frames))
        start_xvfb(run, xvfb)
        base_env = dict(os.environ, DISPLAY=run.display, LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="offscreen")
        base_env.pop("WAYLAND_DISPLAY", None)

        # 1. The relay and viewer A.
        relay_ini = os.path.join(root, "relay.ini")
        password = secrets.token_hex(8)
        relay_env = dict(base_env, VEKCOMM_SETTINGS=relay_ini)
        subprocess.run([relay_bin, "--set-password"], input=password + "\n", text=True, env=relay_env,
                       capture_output=True, timeout=60, check=True)
        relay = run.start("VekRelay", [relay_bin, "--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                                       "--viewer-port", "0", "--http-port", "off", "--tick-ms", TICK_MS],
                          relay_env)
        ports = run.wait_for("VekRelay to listen", lambda: re.search(
            r"sender port (\d+), viewer port (\d+)", text(relay.log_path)), 30, [("VekRelay", relay)])
        sender_port, viewer_port = ports.group(1), ports.group(2)
        chain = [("VekRelay", relay)]

        def start_viewer(name, game):
            home = os.path.join(root, name)
            os.makedirs(os.path.join(home, ".openarena", "baseoa", "demos"))
            env = dict(base_env, HOME=home, VEKCOMM_SETTINGS=os.path.join(root, name + ".ini"))
            viewer = run.start("VekStream-" + name, [viewer_bin, "--headless", "--relay", "127.0.0.1",
                                                     "--viewer-port", viewer_port, "--game", "openarena",
                                                     "--game-program", game, "--tick-ms", TICK_MS], env)
            chain.append(("VekStream " + name, viewer))
            run.wait_for("viewer %s to connect" % name, lambda: WAITING in text(viewer.log_path), 20, chain)
            return home, viewer

        # Viewer A's game: notes its start and waits.
        stand_in = os.path.join(root, "stand-in")
        a_starts = os.path.join(root, "a-starts")
        write(stand_in, '#!/bin/sh\necho "$$ $*" >> %s\nexec sleep 600\n' % shlex.quote(a_starts), 0o755)
        home_a, viewer_a = start_viewer("A", stand_in)

        # 2. The camera, then the recording.
        player = os.path.join(root, "player")
        recording = os.path.join(player, ".openarena", "baseoa", "demos", RECORDING)
        os.makedirs(os.path.dirname(recording))
        camera_ini = os.path.join(root, "camera.ini")
        write(camera_ini, "[Config]\nQuake2Dir=\nRecordDemoKey=-1\nStartMiniMized=0\nBytesPerSecond=%d\n"
              % BYTES_PER_SECOND)
        camera = run.start("VekCam", [camera_bin, "--headless", "--relay", "127.0.0.1", "--sender-port",
                                      sender_port, "--game", "openarena", "--tick-ms", TICK_MS],
                           dict(base_env, HOME=player, VEKCOMM_SETTINGS=camera_ini, VEKCAM_PASSWORD=password))
        chain.append(("VekCam", camera))
        run.wait_for("VekCam to be accepted", lambda: WAITING in text(camera.log_path), 20, chain)
        with open(recording, "wb") as f:
            f.write(demo)
        streamed = time.monotonic()
        run.log("recording written: %d bytes" % len(demo))

        # 3. The second demo begins; viewer B joins it.
        run.wait_for("the camera to go on in a new demo", lambda: CONTINUATION in text(camera.log_path),
                     frames * 0.05 + 60, chain)
        run.log("the camera goes on in a new demo %.1f s after the recording was written"
                % (time.monotonic() - streamed))
        time.sleep(JOIN_AFTER)
        wrapper = os.path.join(root, "openarena")
        b_starts = os.path.join(root, "b-starts")
        write(wrapper, '#!/bin/sh\necho "$$" >> %s\nexec %s %s "$@"\n'
              % (shlex.quote(b_starts), shlex.quote(openarena),
                 " ".join(shlex.quote(a) for a in ENGINE_SETTINGS + SHOWNET)), 0o755)
        home_b, viewer_b = start_viewer("B", wrapper)
        joined = time.monotonic()
        run.log("viewer B connected %.1f s after the recording was written" % (joined - streamed))
        console_b = os.path.join(home_b, ".openarena", "baseoa", "qconsole.log")
        run.logs.append(("OpenArena of viewer B", console_b))

        def b_played():
            engines[:] = starts(b_starts)
            run.extra_pids[:] = engines + starts(a_starts)
            snapshots, errors = console_lines(console_b)
            if errors:
                raise Failure("viewer B's OpenArena reported: %s" % " | ".join(errors[:5]))
            return snapshots and snapshots[-1] - snapshots[0] >= PLAY_SECONDS * SNAPSHOTS_A_SECOND

        run.wait_for("viewer B's OpenArena to play %d s of the match" % PLAY_SECONDS, b_played, 90, chain)
        snapshots, _ = console_lines(console_b)
        run.log("viewer B's OpenArena: %d snapshot lines, %d to %d" % (len(snapshots), snapshots[0],
                                                                       snapshots[-1]))

        # 4. Viewer A writes the whole recording.
        demo_a = os.path.join(home_a, ".openarena", "baseoa", "demos", DEMO)
        try:
            run.wait_for("viewer A's file to equal the recording", lambda: read(demo_a) == demo,
                         max(30, frames * 0.05 - (time.monotonic() - streamed) + 30), chain)
        except Failure:
            got = read(demo_a) or b""
            same = next((i for i in range(min(len(got), len(demo))) if got[i] != demo[i]),
                        min(len(got), len(demo)))
            raise Failure("viewer A's %s has %d bytes, the recording %d; they agree on the first %d"
                          % (DEMO, len(got), len(demo), same))
        run.extra_pids[:] = engines + starts(a_starts)

        problems = []
        continued = text(camera.log_path).count(CONTINUATION)
        print("The camera went on in a new demo %d time(s); the relay accepted it %d time(s)"
              % (continued, text(relay.log_path).count("GOOD AUTH")))
        if continued != 1:
            problems.append("(a) the camera went on in a new demo %d times, not once" % continued)
        if camera.poll() is not None:
            problems.append("(a) the camera ended (status %s)" % camera.returncode)
        a_count = len(starts(a_starts))
        print("Viewer A: %s equals the recording (%d bytes); its game was started %d time(s)"
              % (DEMO, len(demo), a_count))
        if a_count != 1:
            problems.append("(b) viewer A started its game %d times, not once" % a_count)
        if snapshots != sorted(snapshots) or snapshots[0] >= snapshots[-1]:
            problems.append("(c) viewer B's snapshots do not advance: %s" % snapshots[:20])
        if problems:
            raise Failure("; ".join(problems))
        print("PASS: a stream of about %d frames in two demos: viewer A rebuilt it byte for byte with one game "
              "start, viewer B's OpenArena played the second demo (run took %.0f s)"
              % (frames, time.monotonic() - run.started))
        return 0
    except (Failure, OSError, subprocess.SubprocessError) as error:
        failed = True
        print("FAIL: %s (run took %.0f s)" % (error, time.monotonic() - run.started), flush=True)
        return 1
    finally:
        # SIGKILL: OpenArena can hang in its renderer's shutdown on SIGTERM
        # under Mesa's software renderer.
        for pid in engines:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        run.finish(failed, args.keep, skip=SHOWNET_DUMP)


if __name__ == "__main__":
    sys.exit(main())
