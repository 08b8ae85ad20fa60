"""First start: from a program's launch to its first window on screen and to its first sound,
cold and warm, with the moments the player prints on the way."""

import json
import os
import socket
import subprocess
import time

from click_to_sound import ClickToSound
from players import GOODVIBES, TITLES
from processes import START_BOUND, BenchError, alive, wait_for
from sessionbus import BusError
from station import HOST, PLAYLIST, url
from window_mapped import MapWatch

# The programs timed from their launch: to their window on screen and to sound, with playback
# asked as soon as they take it. Cold is after the page cache is dropped, where the bench may.
STARTERS = ["player", "goodvibes", "mpv"]
DROP_CACHES = "/proc/sys/vm/drop_caches"
MPRIS = ("org.mpris.MediaPlayer2.DErezoZave", "/org/mpris/MediaPlayer2",
         "org.mpris.MediaPlayer2.Player")
# The player's moments (DEREZOZAVE_START_TIMES), in order, and the part each one ends.
START_PARTS = [("main", "libraries loaded"), ("qt", "Qt's set-up and X connection"),
               ("bus", "one-instance claim on the bus"), ("fonts", "fonts"),
               ("engine-start", "widgets"),
               ("engine", "engine set-up (sound server connection)"),
               ("shown", "MPRIS and show()")]


class FirstStart(ClickToSound):
    """Launches timed on the stage, to the window and to the first sound."""

    @staticmethod
    def may_drop_caches():
        return os.access(DROP_CACHES, os.W_OK)

    def first_start(self, name, cold):
        """From the program's launch to its first window mapped on the screen, and to the first
        sound, with playback asked as soon as the program takes it: the player over MPRIS once
        its name is on the bus, Goodvibes over its own D-Bus call once its name is there, mpv
        (idle, no window) over its control socket once that accepts. Cold drops the page cache
        first. For the player, the moments it prints itself (DEREZOZAVE_START_TIMES)."""
        if cold:
            os.sync()
            with open(DROP_CACHES, "w") as drop:
                drop.write("3")
        result = {}
        began = time.monotonic()
        subprocess.run(["/bin/true"], check=True)
        result["exec"] = time.monotonic() - began
        self.starts += 1
        log_name = f"start-{name}-{self.starts}"
        ipc = os.path.join(self.dir, f"mpv-start-{self.starts}.socket")
        argv, env, ready = {
            "player": ([self.args.player], dict(self.env, DEREZOZAVE_START_TIMES="1"),
                       lambda: self.bus.has_owner(MPRIS[0])),
            "goodvibes": (["goodvibes"], dict(self.env, GSETTINGS_BACKEND="memory",
                                              NO_AT_BRIDGE="1"),
                          lambda: self.bus.has_owner(GOODVIBES[0])),
            "mpv": (["mpv", "--no-config", "--no-video", "--ao=pulse", "--idle=yes",
                     "--really-quiet", f"--input-ipc-server={ipc}"], self.env,
                    lambda: os.path.exists(ipc)),
        }[name]
        watch = MapWatch(self.env["DISPLAY"])
        launched = {}

        def play():
            if name == "player":
                self.bus.reply(self.bus.send(*MPRIS, "Play"))
            elif name == "goodvibes":
                self.bus.reply(self.bus.send(*GOODVIBES, "Play", url("near", PLAYLIST)))
            else:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as control:
                    control.connect(ipc)
                    control.sendall(json.dumps({"command": ["loadfile", url("near", PLAYLIST)]})
                                    .encode() + b"\n")

        def ask():
            at = launched["at"] = time.monotonic()
            process = launched["process"] = self.processes.start(log_name, argv, env)
            wait_for(f"{TITLES[name]} to take a play", lambda: alive(process, name) and ready(),
                     interval=0.002)
            result["ready"] = time.monotonic() - at
            # The name may come before what serves the call: asked again until it is taken.
            wait_for(f"{TITLES[name]} to take the play",
                     lambda: alive(process, name) and taken(play), interval=0.002)
            return at

        try:
            self.click(ask, HOST, result)
            if name != "mpv":
                mapped = watch.mapped_at(launched["process"].pid, START_BOUND)
                if mapped is None:
                    raise BenchError(f"no window of {TITLES[name]} within {START_BOUND} s")
                result["window"] = mapped - launched["at"]
        finally:
            watch.close()
            if "process" in launched:
                self.processes.stop(launched["process"])
        if name == "player":
            with open(os.path.join(self.dir, log_name + ".log"), errors="replace") as printed:
                for line in printed:
                    words = line.split()
                    if len(words) == 3 and words[0] == "start-time":
                        result["at " + words[1]] = int(words[2]) / 1e9 - launched["at"]
        return result


def taken(call):
    """True once a D-Bus call (or a socket's command) has gone through without an error."""
    try:
        call()
    except (BusError, OSError):
        return False
    return True
