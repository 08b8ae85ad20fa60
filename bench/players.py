"""The players compared, ours and the peers, and one run of each: click-to-sound, directly or
through the long round trip, and in a full run what playing and idling cost it; ours also with
nothing or a stale address remembered."""

import json
import os
import signal
import socket
import subprocess
import time

from click_to_sound import ClickToSound
from processes import START_BOUND, BenchError, Lines, alive, wait_for
from recorder import SOUND_BOUND
from resource_use import ResourceUse
from station import MOUNT, PLAYLIST, host_of, url
from wine import WineStage

PLAYERS = ["engine", "player", "windows", "mpv", "gst", "goodvibes"]
# The Windows player plays directly only: it has no build for the far station.
NEAR_ONLY = ["windows"]
# Not measured unless asked for: the engine on SDL's PulseAudio backend, to compare outputs.
EXTRA_PLAYERS = ["engine-sdl"]
TITLES = {
    "engine": "engine driver",
    "engine-sdl": "engine driver on SDL",
    "player": "DErezoZave",
    "windows": "DErezoZave on Wine",
    "mpv": "mpv",
    "gst": "GStreamer playbin",
    "goodvibes": "Goodvibes",
}
PEERS = ["mpv", "gst", "goodvibes"]
OURS = ["engine", "player"]
# Ours remember the stream address each playlist named, in the cache folder; every run after the
# warm-up round finds it there. Before the click they show the intent to play (the player's button
# takes the focus, the engine driver is told to warm), and the connections opened then are ready
# by the click. Each round also runs them with nothing remembered, with an address the playlist no
# longer names (the station moved its stream to another mount), with no intent shown before the
# click (the focus moves with the click), and through the long link with the connections opened
# ahead closed by the far side before the click.
MEMORY_VARIANTS = {"none": "nothing remembered", "changed": "playlist changed",
                   "unwarmed": "no intent before the click", "closed": "warm ones closed"}
FAR_ONLY_VARIANTS = ["closed"]
# How long before the click the far side closes the connections opened ahead.
CLOSED_BEFORE = 0.3
ADDRESS_FILE = ("DErezoZave", "stream-addresses")
GOODVIBES = ("io.gitlab.Goodvibes", "/io/gitlab/Goodvibes", "io.gitlab.Goodvibes.Player")


class PlayerRuns(ClickToSound, ResourceUse, WineStage):
    """One run of each player, and what ours find remembered at their next start."""

    def run_engine(self, full, route, sdl=False):
        # A driver named for SDL makes the engine leave the choice of output to SDL.
        env = dict(self.env, SDL_AUDIODRIVER="pulseaudio") if sdl else self.env
        driver = self.processes.start("engine", [self.args.engine, url(route, PLAYLIST)], env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        lines = Lines(driver.stdout)
        try:
            lines.take("start-up", START_BOUND)
            result = {}
            answer = {}
            if self.variant != "unwarmed":
                driver.stdin.write(b"warm\n")
                driver.stdin.flush()
                lines.take("warm", START_BOUND)
                self.close_warm(route)

            def ask():
                driver.stdin.write(b"play\n")
                driver.stdin.flush()
                answer["line"] = lines.take("play", SOUND_BOUND)
                return int(answer["line"].split()[1]) / 1e9

            self.click(ask, host_of(route), result)
            fields = answer["line"].split()[1:]
            asked, created, started = (int(x) / 1e9 for x in fields[:3])
            download, current, end = (int(x) for x in fields[3:6])
            result["create"] = created - asked
            result["buffering"] = started - created
            result["output"] = asked + result["click"] - started
            result["held"] = download - current
            result["capacity"] = end
            if full:
                self.playback(driver.pid, result)
                driver.stdin.write(b"free\n")
                driver.stdin.flush()
                lines.take("free", START_BOUND)
                self.idle(driver.pid, result)
            driver.stdin.write(b"quit\n")
            driver.stdin.flush()
            driver.wait(START_BOUND)
            return result
        finally:
            self.processes.stop(driver)
            lines.join()

    def window_of(self, process, name):
        """Waits for the process's window, gives it the focus and lets it settle."""
        windows = []

        def shown():
            alive(process, name)
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                env=self.env, capture_output=True, timeout=5)
            windows[:] = found.stdout.split()
            return bool(windows)

        wait_for(f"{name}'s window", shown)
        done = subprocess.run(["xdotool", "windowactivate", "--sync", windows[0].decode()],
                              env=self.env, capture_output=True, timeout=START_BOUND)
        if done.returncode != 0:
            raise BenchError(f"cannot focus {name}'s window: {done.stderr.decode().strip()}")
        time.sleep(1)

    def run_player(self, full, route):
        program = self.args.player if route == "near" else self.args.player_far
        player = self.processes.start("player", [program], self.env)
        return self.press_to_play(player, "DErezoZave", full, route)

    def run_windows(self, full, route):
        """The Windows player under Wine, pressed as the Linux one is. Its threads are counted
        with Wine's own processes, Wine's threads apart from the player's."""
        player = self.processes.start("windows", ["wine", self.args.windows_player],
                                      self.wine_env)
        return self.press_to_play(player, "DErezoZave on Wine", full, route,
                                  self.wine_thread_stats)

    def press_to_play(self, player, name, full, route, *thread_stats):
        """Our window, its 128 kbps button given the focus with Tab (the intent to play), then
        pressed with Return; with no intent shown before the click, both keys at the click."""
        try:
            self.window_of(player, name)
            result = {}
            if full:
                self.idle(player.pid, result)
            if self.variant == "unwarmed":
                def ask():
                    self.keyboard.press("Tab")
                    return self.keyboard.press("Return")
            else:
                self.keyboard.press("Tab")
                self.close_warm(route)

                def ask():
                    return self.keyboard.press("Return")
            self.click(ask, host_of(route), result)
            if full:
                self.playback(player.pid, result, *thread_stats)
            return result
        finally:
            self.processes.stop(player)

    def close_warm(self, route):
        """For the "closed" variant, the far side closes the connections opened ahead, a moment
        before the click, as a server closes one that asked nothing for too long."""
        if self.variant == "closed" and route == "far":
            time.sleep(CLOSED_BEFORE)
            self.proxy.cut_unused()

    def run_mpv(self, full, route):
        ipc = os.path.join(self.dir, "mpv.socket")
        mpv = self.processes.start(
            "mpv", ["mpv", "--no-config", "--no-video", "--ao=pulse", "--idle=yes",
                    "--really-quiet", f"--input-ipc-server={ipc}"], self.env)
        control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            wait_for("mpv's control socket",
                     lambda: alive(mpv, "mpv") and control.connect_ex(ipc) == 0)

            def command(*words):
                control.sendall(json.dumps({"command": list(words)}).encode() + b"\n")

            def ask():
                asked = time.monotonic()
                command("loadfile", url(route, PLAYLIST))
                return asked

            result = {}
            self.click(ask, host_of(route), result)
            if full:
                self.playback(mpv.pid, result)
                command("stop")
                time.sleep(0.5)
                self.idle(mpv.pid, result)
            command("quit")
            mpv.wait(START_BOUND)
            return result
        finally:
            control.close()
            self.processes.stop(mpv)

    def run_gst(self, full, route):
        # gst-launch cannot be asked to play once running: the click is the program's start.
        launched = {}

        def ask():
            asked = time.monotonic()
            launched["gst"] = self.processes.start(
                "gst", ["gst-launch-1.0", "-q", "playbin", f"uri={url(route, MOUNT)}",
                        "audio-sink=pulsesink"], self.env)
            return asked

        try:
            result = {}
            self.click(ask, host_of(route), result)
            if full:
                self.playback(launched["gst"].pid, result)
            return result
        finally:
            if "gst" in launched:
                self.processes.stop(launched["gst"], signal.SIGINT)

    def run_goodvibes(self, full, route):
        # Settings in memory: each run starts from Goodvibes' defaults, with no autoplay.
        env = dict(self.env, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        goodvibes = self.processes.start("goodvibes", ["goodvibes"], env)
        try:
            wait_for("Goodvibes on the session bus", lambda: alive(goodvibes, "goodvibes")
                     and self.bus.has_owner(GOODVIBES[0]))
            self.window_of(goodvibes, "Goodvibes")
            result = {}
            if full:
                self.idle(goodvibes.pid, result)

            def ask():
                asked = time.monotonic()
                self.bus.reply(self.bus.send(*GOODVIBES, "Play", url(route, PLAYLIST)))
                return asked

            self.click(ask, host_of(route), result)
            if full:
                self.playback(goodvibes.pid, result)
            return result
        finally:
            self.processes.stop(goodvibes)

    def remember(self, variant, route):
        """What ours find in the cache at their next start for the route's playlist: nothing, or
        a mount it no longer names; for the other variants, what the last run left. The other
        route's entry stays as the last run left it."""
        if variant not in ("none", "changed"):
            return
        path = os.path.join(self.env["XDG_CACHE_HOME"], *ADDRESS_FILE)
        header = "stream addresses 1\n"
        entries = {}
        if os.path.exists(path):
            with open(path) as f:
                entries = dict(line.rstrip("\n").split("\t", 1) for line in f
                               if line != header and "\t" in line)
        entries.pop(url(route, PLAYLIST), None)
        if variant == "changed":
            entries[url(route, PLAYLIST)] = url(route, "/moved.mp3")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(header + "".join(f"{playlist}\t{stream}\n"
                                     for playlist, stream in entries.items()))
