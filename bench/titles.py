#!/usr/bin/env python3
"""The title's timing: when each player shows a new title against when the music that title
belongs to is heard at the sink.

The station simulator plays the time signal live at 128 kbps, its metadata blocks every 16000
bytes of audio (a second of its time) at the same places for every listener; a title set in the
middle of a second goes out in the block at the next whole second, so it belongs to the music
from that second on. The listener's side of the title: the player's and Goodvibes' MPRIS
`xesam:title` (playerctl --follow), mpv's `media-title` (observed over its control socket),
GStreamer's tag lines (`gst-launch-1.0 -t`), each stamped as it arrives. The music's side: the
sink's recording, whose time-signal segments give the recording time of any station time.
bench/run.sh runs it with `bench/run.sh --only titles`. Standard library only."""

import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from continuity import LEAD, PERIOD, analyse, first_sound, station_ports
from players import GOODVIBES, TITLES, PlayerRuns
from processes import START_BOUND, BenchError, Lines, alive, log, wait_for
from recorder import Monitor
from report import spread
from sessionbus import BusError
from sink_recording import SinkRecording
from stage import PORT_WAIT, SERVICES_BOUND, check_round, round_parser, run_and_print
from station import HOST, port_free

PLAYERS = ["player", "mpv", "gst", "goodvibes"]
BYTES_PER_SECOND = 16000
# Titles set after the player has played this long, this many of them, alternately 1 and 2 s
# apart (1.5 s on average), each in the middle of a second of the station's time; then the
# recording goes on this long, so that the last title's music is heard.
SETTLE = 5
CHANGES = 12
PLAYED_AFTER = 10
TITLE = re.compile(r"Second (\d+)")
MPRIS_NAMES = {"player": "DErezoZave", "goodvibes": "Goodvibes"}


class Station:
    """station-sim's live station on HOST:port, titles set on command."""

    def __init__(self, processes, program, fixture, port):
        if not port_free(port):
            log(f"port {port} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {port} on {HOST} to be free", lambda: port_free(port), PORT_WAIT,
                     0.5)
        self.port = port
        self.process = processes.start(
            "station-sim", [program, "--port", str(port), "--file", fixture, "--bitrate", "128",
                            "--http", "--live", "--metaint", str(BYTES_PER_SECOND),
                            "--align-metadata", "--titles", "Second 0"],
            os.environ, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = Lines(self.process.stdout)
        line = self.lines.take("the station's start", SERVICES_BOUND)
        if not line.startswith("serving"):
            raise BenchError(f"station-sim began with {line}")
        # The clock's moment of the station's time 0, from its position asked at a known moment.
        asked = time.monotonic()
        position = int(self.command("position").split()[2])
        self.zero = (asked + time.monotonic()) / 2 - position / BYTES_PER_SECOND

    def url(self, path):
        return f"http://{HOST}:{self.port}{path}"

    def command(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        answer = self.lines.take(line, SERVICES_BOUND)
        if not answer.startswith("ok "):
            raise BenchError(f"station-sim answered {line} with {answer}")
        return answer

    def now(self):
        return time.monotonic() - self.zero


class Stamped:
    """Lines of a child's output, each with the clock's moment it was read."""

    def __init__(self, stream):
        self.lines = []
        self.thread = threading.Thread(target=self._read, args=(stream,), name="stamped")
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            self.lines.append((time.monotonic(), line.decode(errors="replace").rstrip("\n")))

    def join(self):
        self.thread.join(START_BOUND)


def first_shown(stamped):
    """The first moment each second's title was shown, from (moment, text) pairs."""
    shown = {}
    for at, text in stamped:
        if match := TITLE.search(text):
            shown.setdefault(int(match.group(1)), at)
    return shown


def heard_at(second, facts, recording, station_zero):
    """The clock's moment the sink played the station's time `second`, or None when the
    recording has no segment of it."""
    produced = station_zero + second
    for start, end, offset in facts["segment"]:
        # The segment's recording time of the second, within the signal's period.
        base = second % PERIOD + offset / 1000
        for turns in range(-3, 4):
            at = base + turns * PERIOD
            if start - 0.01 <= at <= end + 0.01:
                heard = recording.played_at(at)
                if -LEAD <= heard - produced < PERIOD - LEAD:
                    return heard
    return None


class Titles(PlayerRuns):
    """Every player in turn through a run of title changes; then the table."""

    def run(self):
        log(f"titles round: setting up in {self.dir}")
        sound = self.services("loopback-services-sound", [self.args.services, "--pulse"])
        self.sink = sound["pulse-sink"]
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, PULSE_SERVER=sound["pulse-server"],
                        XDG_RUNTIME_DIR=sound["runtime-dir"], HOME=home, no_proxy=HOST,
                        NO_PROXY=HOST, XDG_CACHE_HOME=os.path.join(home, ".cache"))
        port = station_ports(self.args.station_ports)[1]
        station.PORT = port
        self.start_display()
        self.start_session_bus()
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        if {"gst", "goodvibes"} & set(self.args.players):
            subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env, capture_output=True,
                           timeout=60)
        sim = Station(self.processes, self.args.station_sim, self.args.fixture, port)
        with open(os.path.join(home, ".local", "share", "goodvibes", "stations.xml"), "w") as f:
            f.write(f"<Stations>\n  <Station>\n    <uri>{sim.url('/listen.pls')}</uri>\n"
                    "    <name>Time signal titles</name>\n  </Station>\n</Stations>\n")
        results = {p: [] for p in self.args.players}
        failures = []
        try:
            time.sleep(max(0.0, sim.zero + 5 - time.monotonic()))
            for number in range(self.args.runs):
                for name in self.args.players:
                    title = f"titles, run {number + 1}: {TITLES[name]}"
                    log(title)
                    try:
                        changes = self.measure(name, sim)
                    except (BenchError, OSError, subprocess.SubprocessError,
                            BusError) as error:
                        log(f"  failed: {error}")
                        failures.append(f"{title}: {error}")
                        continue
                    late = [c["late"] for c in changes if c["late"] is not None]
                    log(f"  {len(late)} of {len(changes)} titles shown and heard; shown − heard "
                        + (spread(late, 0) if late else "—") + " ms")
                    results[name].extend(changes)
        finally:
            self.processes.stop(sim.process)
        return report(self.args, results, failures)

    def measure(self, name, sim):
        self.monitor.wait_silence()
        path = os.path.join(self.dir, f"{name}-titles.wav")
        recording = SinkRecording(self.processes, self.env, self.sink, path, "parec-titles",
                                  latency_ms=10)
        player = watcher = stamped = control = None
        try:
            recording.arm()
            player, watcher, stamped, control = self.play(name, sim)
            first = first_sound(recording, player, self.dir, name)
            time.sleep(max(0.0, first + SETTLE - time.monotonic()))
            seconds = []
            second = int(sim.now()) + 1
            for index in range(CHANGES):
                # In the middle of the second before the one whose block carries it.
                time.sleep(max(0.0, sim.zero + second - 0.5 - time.monotonic()))
                sim.command(f"title Second {second}")
                seconds.append(second)
                second += 1 if index % 2 == 0 else 2
            time.sleep(PLAYED_AFTER)
            alive(player, TITLES[name])
        finally:
            if control is not None:
                control.close()
            for process in (player, watcher):
                if process is not None:
                    self.processes.stop(process,
                                        signal.SIGINT if name == "gst" else signal.SIGTERM)
            if stamped is not None:
                stamped.join()
            recording.close()
        facts = analyse(self.args.time_signal, path)
        shown = first_shown(stamped.lines)
        changes = []
        for second in seconds:
            heard = heard_at(second, facts, recording, sim.zero)
            at = shown.get(second)
            changes.append({"second": second,
                            "late": (at - heard) * 1000 if None not in (at, heard) else None,
                            "shown": at is not None, "heard": heard is not None})
        return changes

    def play(self, name, sim):
        """Starts the player and what watches its title; returns the player's process, the
        watcher's (or None), the stamped lines and the control socket (or None)."""
        if name in MPRIS_NAMES:
            env = self.env
            if name == "player":
                player = self.processes.start("player", [self.args.player], env)
                self.window_of(player, "DErezoZave")
            else:
                env = dict(self.env, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
                player = self.processes.start("goodvibes", ["goodvibes"], env)
                wait_for("Goodvibes on the session bus",
                         lambda: alive(player, "goodvibes") and self.bus.has_owner(GOODVIBES[0]))
                self.window_of(player, "Goodvibes")
            watcher = self.processes.start(
                "playerctl", ["stdbuf", "-oL", "playerctl", f"--player={MPRIS_NAMES[name]}",
                              "metadata", "--format", "{{xesam:title}}", "--follow"],
                self.env, stdout=subprocess.PIPE)
            stamped = Stamped(watcher.stdout)
            if name == "player":
                # The 96 kbps button has the focus in a new window; Tab gives it to the 128 one.
                self.keyboard.press("Tab")
                self.keyboard.press("Return")
            else:
                self.bus.reply(self.bus.send(*GOODVIBES, "Play", sim.url("/listen.pls")))
            return player, watcher, stamped, None
        if name == "mpv":
            ipc = os.path.join(self.dir, "mpv-titles.socket")
            player = self.processes.start(
                "mpv", ["mpv", "--no-config", "--no-video", "--ao=pulse", "--really-quiet",
                        f"--input-ipc-server={ipc}", sim.url("/stream")], self.env)
            control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            wait_for("mpv's control socket",
                     lambda: alive(player, "mpv") and control.connect_ex(ipc) == 0)
            control.sendall(json.dumps(
                {"command": ["observe_property", 1, "media-title"]}).encode() + b"\n")
            return player, None, MpvTitles(control), control
        player = self.processes.start(
            "gst", ["stdbuf", "-oL", "gst-launch-1.0", "-t", "playbin",
                    f"uri={sim.url('/stream')}", "audio-sink=pulsesink"],
            self.env, stdout=subprocess.PIPE)
        return player, None, Stamped(player.stdout), None


class MpvTitles(Stamped):
    """mpv's media-title as its control socket reports each change, stamped."""

    def __init__(self, control):
        super().__init__(control.makefile("rb"))

    def _read(self, stream):
        try:
            for line in stream:
                event = json.loads(line)
                if event.get("event") == "property-change" and event.get("data"):
                    self.lines.append((time.monotonic(), str(event["data"])))
        except (OSError, ValueError):
            pass


def report(args, results, failures):
    lines = []
    out = lines.append
    players = args.players
    out(f"Title's timing: the station simulator playing the time signal live at 128 kbps, a new "
        f"title every 1.5 s on average, carried by the metadata block at a whole second of the "
        f"station's time; {CHANGES} changes a run, {args.runs} run(s) of each; "
        f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end. Shown − "
        "heard: the title's arrival as the listener sees it less the moment the sink played "
        "the music of its second; positive is shown after the music.")
    out("")
    out("| | " + " | ".join(TITLES[p] for p in players) + " |")
    out("|---|" + "---|" * len(players))
    late = {p: [c["late"] for c in results[p] if c["late"] is not None] for p in players}
    out("| shown − heard, ms, median (min–max) | " + " | ".join(
        spread(late[p], 0) if late[p] else "—" for p in players) + " |")
    out("| changes measured (of those set) | " + " | ".join(
        f"{len(late[p])} of {len(results[p])}" for p in players) + " |")
    out("| mean \\|shown − heard\\|, ms | " + " | ".join(
        f"{statistics.mean(abs(x) for x in late[p]):.0f}" if late[p] else "—"
        for p in players) + " |")
    missed = {p: [c["second"] for c in results[p] if not c["shown"]] for p in players}
    for name in players:
        if missed[name]:
            out(f"\n{TITLES[name]} never showed the titles of seconds "
                + ", ".join(map(str, missed[name])) + ".")
    for failure in failures:
        out(f"\nFailed: {failure}")
    return "\n".join(lines)


def main():
    parser = round_parser(__doc__, PLAYERS)
    parser.add_argument("--station-sim", required=True, help="the station-sim program")
    parser.add_argument("--fixture", required=True,
                        help="the time signal as 128 kbps MP3 (tools/fixtures/time-signal-128k.mp3)")
    args = parser.parse_args()
    return run_titles(parser, args)


def run_titles(parser, args):
    """Checks the round's arguments (from this program or bench/run.py) and runs it."""
    check_round(parser, args, (("players", PLAYERS),))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Titles(args), "titles round")


if __name__ == "__main__":
    sys.exit(main())
