#!/usr/bin/env python3
"""A real game recorded, streamed and played by a real game.

Under Xvfb, with HOME in temporary folders (the player's and the spectator's):

  1. VekCam --game openarena (its window) writes vekcam.cfg into the player's
     ~/.openarena/baseoa/ and, answered Yes, the line "exec vekcam.cfg" into
     autoexec.cfg there;
  2. OpenArena #1 loads a map with bots (its autoexec.cfg loads the binding);
  3. VekRelay, VekStream --headless --game openarena (spectator) and
     VekCam --headless --game openarena (player) start;
  4. the bound key is pressed with xdotool: OpenArena #1 records
     demos/streamrecord.dm_71, VekCam uploads it through VekRelay, VekStream
     writes the spectator's demos/streamdemo.dm_71 and starts OpenArena #2 on it;
  5. the recording stops.

Passes when the spectator's file equals the recording byte for byte, and
OpenArena #2's qconsole.log shows the demo opened and the map loaded with no
error while the engine keeps the demo open for at least 20 s of playback.
Every process is ended and the logs are printed when it fails.
"""

import argparse
import os
import re
import secrets
import signal
import subprocess
import sys
import tempfile
import time

from real_game_support import (ENGINE_ERRORS, ENGINE_SETTINGS, Failure, Run, alive, find_program, read,
                               start_xvfb, text, vek_programs, write)

# A running match to record: bots, no warmup, no end; 40 snapshots a second.
MATCH = ["+set", "sv_fps", "40", "+set", "snaps", "40", "+set", "g_doWarmup", "0",
         "+set", "fraglimit", "0", "+set", "timelimit", "0", "+map", "oa_dm1"]
BOTS = ["Sergei", "Grism", "Liz", "Kyonshi", "Major", "Sarge"]
RECORD_KEY = "F12"  # KeyNames index 15
RECORD_SECONDS = 40
PLAYBACK_SECONDS = 20
BUDGET_SECONDS = 230  # the whole run; ctest allows 300
DEMO = "streamdemo.dm_71"
RECORDING = "streamrecord.dm_71"


def xdotool(run, *arguments):
    result = subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=run.display),
                            capture_output=True, text=True, timeout=30)
    return result.stdout.split()


def press(run, window, key):
    xdotool(run, "windowfocus", "--sync", window)
    xdotool(run, "key", "--clearmodifiers", key)


def open_files(pid):
    names = []
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                names.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
            except OSError:
                pass
    except OSError:
        return None  # the process is gone
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin-dir", required=True, help="build folder holding relay/, camera/, viewer/")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = parser.parse_args()
    relay_bin, camera_bin, viewer_bin = vek_programs(args.bin_dir)

    root = tempfile.mkdtemp(prefix="vek-real-game-")
    os.makedirs(os.path.join(root, "logs"))
    run = Run(root, BUDGET_SECONDS)
    player = os.path.join(root, "player")        # HOME of the player: VekCam, OpenArena #1
    spectator = os.path.join(root, "spectator")  # HOME of the spectator: VekStream, OpenArena #2
    player_mod = os.path.join(player, ".openarena", "baseoa")
    spectator_mod = os.path.join(spectator, ".openarena", "baseoa")
    qconsole1 = os.path.join(player_mod, "qconsole.log")
    qconsole2 = os.path.join(spectator_mod, "qconsole.log")
    recording = os.path.join(player_mod, "demos", RECORDING)
    rebuilt = os.path.join(spectator_mod, "demos", DEMO)
    failed = False
    try:
        openarena = find_program("openarena")
        xvfb = find_program("Xvfb")
        find_program("xdotool")
        start_xvfb(run, xvfb)
        base_env = dict(os.environ, DISPLAY=run.display, LIBGL_ALWAYS_SOFTWARE="1")
        base_env.pop("WAYLAND_DISPLAY", None)

        # 1. The player's camera sets up the game. The game has run once, so its
        #    mod folder exists; Quake 2 is not played here.
        os.makedirs(player_mod)
        camera_ini = os.path.join(root, "camera.ini")
        write(camera_ini, "[Config]\nQuake2Dir=\nRecordDemoKey=15\n")
        camera_env = dict(base_env, HOME=player, VEKCOMM_SETTINGS=camera_ini, QT_QPA_PLATFORM="xcb")
        setup = run.start("VekCam-window", [camera_bin, "--game", "openarena"], camera_env)
        question = run.wait_for("VekCam's autoexec question",
                                lambda: xdotool(run, "search", "--name", "^VekCam$"), 30,
                                [("VekCam", setup)])
        autoexec = os.path.join(player_mod, "autoexec.cfg")
        bind = os.path.join(player_mod, "vekcam.cfg")

        def answered():
            if "exec vekcam.cfg" in text(autoexec):
                return True
            press(run, question[-1], "Return")
            return False
        run.wait_for("the Yes to the autoexec question", answered, 20, [("VekCam", setup)])
        run.wait_for("vekcam.cfg", lambda: RECORD_KEY in text(bind), 10, [("VekCam", setup)])
        run.log("VekCam wrote %s: %r and autoexec.cfg: %r"
                % (bind, text(bind).strip(), text(autoexec).strip()))
        if not re.fullmatch(r'bind F12 "seta cl_noprint 1; seta g_synchronousClients 1; record '
                            r'streamrecord; seta g_synchronousClients 0; seta cl_noprint 0"\r\n',
                            text(bind)):
            raise Failure("unexpected vekcam.cfg: %r" % text(bind))
        os.killpg(setup.pid, signal.SIGTERM)
        setup.wait(timeout=10)

        # 2. OpenArena #1: a match with bots.
        bots = []
        for bot in BOTS:
            bots += ["+addbot", bot, "3"]
        game1 = run.start("OpenArena-1", [openarena] + ENGINE_SETTINGS + MATCH + bots,
                          dict(base_env, HOME=player), cwd=player)
        run.logs.append(("OpenArena #1 qconsole.log", qconsole1))
        # The console log opens after autoexec.cfg ran; that the binding works
        # shows when the key starts the recording (the test binds no key).
        run.wait_for("OpenArena #1 to enter the game", lambda: "entered the game" in text(qconsole1),
                     90, [("OpenArena #1", game1)])
        run.log("OpenArena #1 is in the game")

        # 3. Relay, spectator, camera.
        relay_ini = os.path.join(root, "relay.ini")
        password = secrets.token_hex(8)
        relay_env = dict(os.environ, VEKCOMM_SETTINGS=relay_ini, QT_QPA_PLATFORM="offscreen")
        subprocess.run([relay_bin, "--set-password"], input=password + "\n", text=True, env=relay_env,
                       capture_output=True, timeout=60, check=True)
        # No HTTP port: the chain needs none, and its default port may be
        # another program's.
        relay = run.start("VekRelay", [relay_bin, "--headless", "--listen", "127.0.0.1",
                                       "--sender-port", "0", "--viewer-port", "0",
                                       "--http-port", "off"], relay_env)
        ports = run.wait_for("VekRelay to listen", lambda: re.search(
            r"sender port (\d+), viewer port (\d+)", text(relay.log_path)), 30, [("VekRelay", relay)])
        sender_port, viewer_port = ports.group(1), ports.group(2)

        pid_file = os.path.join(root, "openarena2.pid")
        wrapper = os.path.join(root, "openarena-2")
        # The spectator's engine, started by VekStream: the test's settings, and
        # every file it opens in its console log (fs_debug).
        write(wrapper, '#!/bin/sh\necho $$ > "%s"\nexec "%s" %s +set fs_debug 1 "$@"\n'
              % (pid_file, openarena, " ".join(ENGINE_SETTINGS)), 0o755)
        viewer_env = dict(base_env, HOME=spectator, VEKCOMM_SETTINGS=os.path.join(root, "viewer.ini"),
                          QT_QPA_PLATFORM="offscreen")
        viewer = run.start("VekStream", [viewer_bin, "--headless", "--relay", "127.0.0.1",
                                         "--viewer-port", viewer_port, "--game", "openarena",
                                         "--game-program", wrapper], viewer_env)
        run.wait_for("VekStream to connect", lambda: "Waiting for Quake 3 Demo to start"
                     in text(viewer.log_path), 20, [("VekStream", viewer)])

        camera_env = dict(base_env, HOME=player, VEKCOMM_SETTINGS=camera_ini, VEKCAM_PASSWORD=password,
                          QT_QPA_PLATFORM="offscreen")
        camera = run.start("VekCam", [camera_bin, "--headless", "--relay", "127.0.0.1",
                                      "--sender-port", sender_port, "--game", "openarena"], camera_env)
        camera_log = camera.log_path
        chain = [("VekRelay", relay), ("VekStream", viewer), ("VekCam", camera), ("OpenArena #1", game1)]
        run.wait_for("VekCam to be accepted",
                     lambda: "Waiting for Quake 3 Demo to start" in text(camera_log), 20, chain)

        # 4. The key: OpenArena #1 records, the chain streams.
        windows = run.wait_for("OpenArena #1's window",
                               lambda: xdotool(run, "search", "--onlyvisible", "--pid", str(game1.pid)),
                               20, chain)

        def recording_started():
            if os.path.exists(recording):
                return True
            press(run, windows[-1], RECORD_KEY)
            return False
        run.wait_for("OpenArena #1 to record %s" % RECORDING, recording_started, 20, chain)
        run.log("recording %s" % recording)
        record_start = time.monotonic()
        run.wait_for("VekStream to start OpenArena #2",
                     lambda: os.path.exists(pid_file) and read(pid_file).strip().isdigit(), 90, chain)
        game2 = int(read(pid_file).strip())
        run.extra_pids.append(game2)
        run.logs.append(("OpenArena #2 qconsole.log", qconsole2))
        run.log("OpenArena #2 started (pid %d) with %s" % (game2, DEMO))
        run.wait_for("OpenArena #2 to load the map", lambda: "CL_InitCGame" in text(qconsole2)
                     or not alive(game2), 90, chain)
        if not alive(game2):
            raise Failure("OpenArena #2 ended before it loaded the map")
        playback_start = time.monotonic()
        run.log("OpenArena #2 loaded the map and plays the demo")

        def playing():
            files = open_files(game2)
            if files is None or not alive(game2):
                raise Failure("OpenArena #2 ended after %.0f s of playback"
                              % (time.monotonic() - playback_start))
            if not any(f.endswith("/demos/" + DEMO) for f in files):
                raise Failure("OpenArena #2 closed %s after %.0f s of playback"
                              % (DEMO, time.monotonic() - playback_start))
            return True

        # 5. Recording and playback go on; then the recording stops.
        while time.monotonic() - record_start < RECORD_SECONDS:
            playing()
            for name, process in chain:
                if process.poll() is not None:
                    raise Failure("%s ended (status %s) during the recording" % (name, process.returncode))
            time.sleep(0.5)
        # Shutting down stops the recording: the engine writes its end and
        # closes the file before it takes its window down, which can take long
        # on a busy machine; the recording is final once it says so.
        os.killpg(game1.pid, signal.SIGTERM)
        run.wait_for("OpenArena #1 to stop its recording", lambda: "Stopped demo." in text(qconsole1),
                     30, chain[:3])
        final = read(recording)
        try:
            game1.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(game1.pid, signal.SIGKILL)
            game1.wait()
        run.log("the recording stopped at %d bytes" % len(final))

        def complete():
            playing() if time.monotonic() - playback_start < PLAYBACK_SECONDS else None
            return read(rebuilt) == final
        run.wait_for("VekStream's %s to equal the recording" % DEMO, complete, 60, chain[:3])
        run.log("%s equals the recording byte for byte (%d bytes)" % (DEMO, len(final)))
        while time.monotonic() - playback_start < PLAYBACK_SECONDS:
            playing()
            time.sleep(0.5)

        log2 = text(qconsole2)
        if not re.search(r"demos/%s" % re.escape(DEMO), log2):
            raise Failure("OpenArena #2's qconsole.log does not show %s opened" % DEMO)
        errors = [line for line in log2.splitlines() if ENGINE_ERRORS.search(line)
                  and not line.startswith("GL_EXTENSIONS")]
        if errors:
            raise Failure("OpenArena #2 reported: %s" % " | ".join(errors[:5]))
        opened = next(line for line in log2.splitlines() if "demos/" + DEMO in line)
        run.log("OpenArena #2: \"%s\", map loaded, %d s of playback without an error"
                % (opened.strip(), PLAYBACK_SECONDS))
        print("PASS: a real OpenArena recording streamed by VekCam, VekRelay and VekStream and played "
              "by a second OpenArena in %.0f s" % (time.monotonic() - run.started))
        return 0
    except (Failure, subprocess.SubprocessError, OSError) as error:
        failed = True
        print("FAIL: %s" % error, flush=True)
        return 1
    finally:
        run.finish(failed, args.keep)


if __name__ == "__main__":
    sys.exit(main())
