#!/usr/bin/env python3
"""A demo entered in mid-match, played by a real OpenArena.

OpenArena's own recording demos/demo088-test1.dm_71 (in pak6-patch088.pk3) is
cut by demo_cut at about 60 s of game time: the entry head for that message
boundary M, then the original records from M on, kept for about 15 s and
closed with the end marker. OpenArena plays it under Xvfb with cl_shownet 3,
which logs a "snapshot:N delta:D" line for every snapshot it takes.

Passes when the game opened the demo, took every snapshot of the head and
then M's first message and the ones after it in order up to the end of the
file (each delta'd from a snapshot it had), printed none of "Delta from
invalid frame", "Delta frame too old", "Demo file was truncated" or an error,
and quit at the end of the demo by itself.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PAK = "/usr/share/games/openarena/baseoa/pak6-patch088.pk3"
DEMO_IN_PAK = "demos/demo088-test1.dm_71"
CUT_SECONDS = 60
PLAY_MESSAGES = 300  # 15 s at the recording's 20 messages a second
BUDGET_SECONDS = 100
ENGINE = ["+set", "com_hunkMegs", "256", "+set", "logfile", "2", "+set", "cl_shownet", "3",
          "+set", "nextdemo", "quit", "+set", "r_mode", "-1", "+set", "r_customwidth", "320",
          "+set", "r_customheight", "240", "+set", "r_fullscreen", "0", "+set", "s_initsound", "0"]
BAD_LINES = re.compile(r"Delta from invalid frame|Delta frame too old|parseEntitiesNum too old|"
                       r"Demo file was truncated|ERROR|Illegible|CL_ParseServerMessage|"
                       r"couldn't open", re.IGNORECASE)
SNAPSHOT = re.compile(r"^\s*snapshot:(-?\d+)\s+delta:(-?\d+)")


class Failure(Exception):
    pass


def records(data):
    """(sequence, offset, size) of each record before the end marker."""
    out = []
    at = 0
    while at + 8 <= len(data):
        sequence, length = struct.unpack_from("<ii", data, at)
        if length < 0:
            break
        out.append((sequence, at, 8 + length))
        at += 8 + length
    return out


def find_program(name):
    found = shutil.which(name, path=os.pathsep.join([os.environ.get("PATH", ""), "/usr/games"]))
    if not found:
        raise Failure("%s is not installed (scripts/install-deps installs it)" % name)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--demo-cut", required=True, help="the built demo_cut tool")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="vek-cut-demo-")
    started = time.monotonic()
    game = None
    failed = False
    home = os.path.join(root, "home")
    qconsole = os.path.join(home, "baseoa", "qconsole.log")
    try:
        openarena = find_program("openarena")
        xvfb_run = find_program("xvfb-run")
        if not os.path.exists(PAK):
            raise Failure("%s is missing (scripts/install-deps installs openarena)" % PAK)
        original = os.path.join(root, "demo088.dm_71")
        with zipfile.ZipFile(PAK) as pak, open(original, "wb") as out:
            out.write(pak.read(DEMO_IN_PAK))

        cut = os.path.join(root, "cut-full.dm_71")
        result = subprocess.run([args.demo_cut, original, str(CUT_SECONDS), cut],
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0:
            raise Failure("demo_cut failed: %s" % result.stderr.strip())
        print(result.stdout.strip())
        head_size = int(re.search(r"head (\d+) bytes", result.stdout).group(1))

        # The head's records, then PLAY_MESSAGES original records and the end.
        with open(cut, "rb") as f:
            data = f.read()
        head = [r for r in records(data) if r[1] < head_size]
        rest = [r for r in records(data) if r[1] >= head_size][:PLAY_MESSAGES]
        if not head or not rest or head[-1][1] + head[-1][2] != head_size:
            raise Failure("the cut does not split into head and original records")
        end = rest[-1][1] + rest[-1][2]
        demos = os.path.join(home, "baseoa", "demos")
        os.makedirs(demos)
        with open(os.path.join(demos, "cut.dm_71"), "wb") as f:
            f.write(data[:end] + struct.pack("<ii", -1, -1))
        first = rest[0][0]
        bases = [sequence for sequence, _, _ in head[1:]]
        last = rest[-1][0]
        print("head: game state + %d base snapshots (%s..%s); messages %d..%d follow"
              % (len(bases), bases[0] if bases else "-", bases[-1] if bases else "-", first, last))

        game = subprocess.Popen([xvfb_run, "-a", "-s", "-screen 0 800x600x24", openarena] + ENGINE +
                                ["+set", "fs_homepath", home, "+demo", "cut"],
                                cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, start_new_session=True,
                                env=dict(os.environ, HOME=home))
        try:
            game.wait(timeout=BUDGET_SECONDS - (time.monotonic() - started))
        except subprocess.TimeoutExpired:
            raise Failure("OpenArena did not quit at the end of the demo")

        with open(qconsole, "rb") as f:
            log = f.read().decode("utf-8", "replace").splitlines()
        if not any("demos/cut.dm_71" in line for line in log):
            raise Failure("qconsole.log does not show demos/cut.dm_71 opened")
        bad = [line for line in log if BAD_LINES.search(line) and not line.startswith("GL_")]
        if bad:
            raise Failure("OpenArena reported: %s" % " | ".join(line.strip() for line in bad[:5]))
        taken = [(int(m.group(1)), int(m.group(2))) for m in map(SNAPSHOT.match, log) if m]
        numbers = [n for n, _ in taken]
        # The head's snapshots, then M's first message and, in order, those of
        # the following messages up to the last.
        after = numbers[len(bases):]
        sequences = set(sequence for sequence, _, _ in rest)
        if (numbers[:len(bases)] != bases or not after or after[0] != first or after[-1] != last
                or any(b <= a for a, b in zip(after, after[1:]))
                or not set(after) <= sequences):
            raise Failure("snapshots taken %s ... %s do not follow the head %s and messages %d..%d"
                          % (numbers[:40], numbers[-5:], bases, first, last))
        delta = taken[len(bases)][1]
        if delta != -1 and delta not in bases:
            raise Failure("message %d delta'd from %d, which the head does not hold" % (first, delta))
        print("PASS: OpenArena took the %d head snapshots, then messages %d..%d (the first delta'd "
              "from %d) without an error, and quit at the end, in %.0f s"
              % (len(bases), first, last, delta, time.monotonic() - started))
        return 0
    except (Failure, subprocess.SubprocessError, OSError, zipfile.BadZipFile) as error:
        failed = True
        print("FAIL: %s" % error, flush=True)
        return 1
    finally:
        if game is not None and game.poll() is None:
            try:
                os.killpg(game.pid, 15)
                game.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(game.pid, 9)
                game.wait()
        if failed and os.path.exists(qconsole):
            with open(qconsole, "rb") as f:
                lines = [line for line in f.read().decode("utf-8", "replace").splitlines()
                         if not line.startswith("GL_EXTENSIONS")]
            print("----- qconsole.log (last 40 of %d lines) -----" % len(lines))
            for line in lines[-40:]:
                print("    " + line[:300])
        if args.keep:
            print("Kept %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
