#!/usr/bin/env python3
"""The speaker's side: each player at the same recorded null sink while its sound server goes
away and comes back, as a desktop's server crashes and is started again: PulseAudio killed
(SIGKILL) and started again 1 s later on the same socket with its null sink the default, and
PipeWire's three programs (pipewire, WirePlumber, pipewire-pulse) stopped and started again 1 s
later. The recorder dies with the server; a new one is attached as soon as the server is back,
and the silence is counted from the server's return to the first sound it plays.

Icecast plays the time signal at 128 kbps, as in the continuity round. bench/run.sh runs it with
`bench/run.sh --only speaker`. Standard library only."""

import os
import signal
import subprocess
import sys
import time

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from continuity import Continuity, SignalStation, first_sound, station_ports
from players import TITLES
from processes import BenchError, Lines, alive, log
from report import spread
from sessionbus import BusError
from sink_recording import SinkRecording
from stage import SERVICES_BOUND, check_round, round_parser, run_and_print
from station import HOST, PLAYLIST

PLAYERS = ["player", "mpv", "gst", "goodvibes"]
SERVERS = {"pulse": "PulseAudio killed", "pipewire": "PipeWire stopped"}
# The server goes away once the player has played this long, stays away this long, and a player
# that is not heard again within BACK_BOUND of its return has not come back by itself.
PLAYED_BEFORE = 10
AWAY = 1.0
BACK_BOUND = 30
# Recorded this long after the sound came back, to see that it stays.
PLAYED_AFTER = 5


class FromItsStart(SinkRecording):
    """A recording that looks for the first loud sample from its very first frame: a player that
    is back before the recorder still counts from the recorder's start."""

    @property
    def armed(self):
        return True

    @armed.setter
    def armed(self, _):
        pass


class SoundServer:
    """loopback-services' PulseAudio or PipeWire null sink, whose server is stopped and started
    again on command."""

    def __init__(self, processes, services, server):
        self.process = processes.start(
            f"loopback-services-{server}", [services, f"--{server}"], os.environ,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = Lines(self.process.stdout)
        self.facts = {}
        deadline = time.monotonic() + SERVICES_BOUND
        while (line := self.lines.take(f"the {server} sink's start",
                                       max(0.0, deadline - time.monotonic()))) != "ready":
            name, _, value = line.partition(" ")
            self.facts[name] = value

    def command(self, word, answer):
        self.process.stdin.write(word.encode() + b"\n")
        self.process.stdin.flush()
        line = self.lines.take(word, SERVICES_BOUND)
        if line != answer:
            raise BenchError(f"the sound server answered {word} with {line}")


class Speaker(Continuity):
    """Every player through each server's restart, in turn; then the table."""

    def run(self):
        log(f"speaker round: setting up in {self.dir}")
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, HOME=home, no_proxy=HOST, NO_PROXY=HOST,
                        XDG_CACHE_HOME=os.path.join(home, ".cache"))
        port = station_ports(self.args.station_ports)[1]
        station.PORT = port
        self.start_display()
        self.start_session_bus()
        with open(os.path.join(home, ".local", "share", "goodvibes", "stations.xml"), "w") as f:
            f.write(f"<Stations>\n  <Station>\n    <uri>http://{HOST}:{port}{PLAYLIST}</uri>\n"
                    "    <name>Time signal 128</name>\n  </Station>\n</Stations>\n")
        results = {}
        failures = []
        signal_station = SignalStation(self.processes, self.args.services,
                                       self.args.time_signal, 128, port)
        try:
            time.sleep(max(0.0, signal_station.source_start + 5 - time.monotonic()))
            for server in self.args.servers:
                sound = SoundServer(self.processes, self.args.services, server)
                self.sink = sound.facts["pulse-sink"]
                self.env = dict(self.env, PULSE_SERVER=sound.facts["pulse-server"],
                                XDG_RUNTIME_DIR=sound.facts["runtime-dir"])
                if {"gst", "goodvibes"} & set(self.args.players):
                    subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env,
                                   capture_output=True, timeout=60)
                try:
                    for number in range(self.args.runs):
                        for name in self.args.players:
                            self.attempt_run(name, server, number, signal_station, sound,
                                             results, failures)
                finally:
                    self.processes.stop(sound.process)
        finally:
            self.processes.stop(signal_station.process)
        return report(self.args, results, failures)

    def attempt_run(self, name, server, number, signal_station, sound, results, failures):
        title = f"speaker, {SERVERS[server]}, run {number + 1}: {TITLES[name]}"
        log(title)
        try:
            result = self.restart_under(name, server, signal_station, sound)
        except (BenchError, OSError, subprocess.SubprocessError, BusError) as error:
            log(f"  failed: {error}")
            failures.append(f"{title}: {error}")
            return
        log(f"  server away {result['away']:.2f} s; "
            + (f"sound {result['silence']:.0f} ms after its return" if result["back"]
               else "the player ended without sound" if not result["alive"]
               else f"no sound within {BACK_BOUND} s of its return"))
        results.setdefault((server, name), []).append(result)

    def restart_under(self, name, server, signal_station, sound):
        """One run: the player plays PLAYED_BEFORE s, the server goes for AWAY s, and the new
        recorder waits up to BACK_BOUND s for its sound."""
        path = os.path.join(self.dir, f"{name}-{server}.wav")
        recording = SinkRecording(self.processes, self.env, self.sink, path)
        player = None
        after = None
        try:
            recording.arm()
            player = self.play(name, signal_station)
            first = first_sound(recording, player, self.dir, name)
            time.sleep(max(0.0, first + PLAYED_BEFORE - time.monotonic()))
            alive(player, TITLES[name])
            stopped = time.monotonic()
            sound.command("stop-server", "server-stopped")
            recording.close()
            time.sleep(max(0.0, stopped + AWAY - time.monotonic()))
            sound.command("start-server", "server-started")
            returned = time.monotonic()
            after = FromItsStart(self.processes, self.env, self.sink,
                                 os.path.join(self.dir, f"{name}-{server}-after.wav"),
                                 "parec-after")
            # Asked a second at a time, so that a player that ended is not waited for.
            back = None
            while back is None and player.poll() is None and (
                    left := returned + BACK_BOUND - time.monotonic()) > 0:
                back = after.first_sound(min(1.0, left))
            if back is not None:
                time.sleep(max(0.0, back + PLAYED_AFTER - time.monotonic()))
            return {"away": returned - stopped, "back": back is not None,
                    "silence": (back - returned) * 1000 if back is not None else None,
                    "recorder": (after.start - returned) * 1000, "alive": player.poll() is None}
        finally:
            if player is not None:
                self.processes.stop(player, signal.SIGINT if name == "gst" else signal.SIGTERM)
            recording.close()
            if after is not None:
                after.close()


def report(args, results, failures):
    lines = []
    out = lines.append
    players = args.players
    out(f"Speaker's side: each player at the same recorded null sink, Icecast's mount playing the "
        f"time signal at 128 kbps; the sound server stopped after {PLAYED_BEFORE} s of sound and "
        f"started again {AWAY:.0f} s later; {args.runs} run(s) of each"
        + (", median (min–max)" if args.runs > 1 else "")
        + f"; {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end. Silence "
        "is from the server's return to the first sound at its sink.")
    out("")
    out("| | | " + " | ".join(TITLES[p] for p in players) + " |")
    out("|---|---" + "|---" * len(players) + "|")
    for server in args.servers:
        runs = {p: results.get((server, p), []) for p in players}

        def shown(values, digits=0):
            if not values:
                return "—"
            return f"{values[0]:.{digits}f}" if len(values) == 1 else spread(values, digits)

        out(f"| {SERVERS[server]} | silence after its return, ms | " + " | ".join(
            shown([r["silence"] for r in runs[p] if r["back"]]) for p in players) + " |")
        out(f"| | back by itself within {BACK_BOUND} s | " + " | ".join(
            f"{sum(r['back'] for r in runs[p])} of {len(runs[p])}" if runs[p] else "—"
            for p in players) + " |")
        out("| | the new recorder's first audio after its return, ms | " + " | ".join(
            shown([r["recorder"] for r in runs[p]]) for p in players) + " |")
        out("| | still running at the end | " + " | ".join(
            f"{sum(r['alive'] for r in runs[p])} of {len(runs[p])}" if runs[p] else "—"
            for p in players) + " |")
    for server in args.servers:
        every = [r for (s, _), runs in results.items() if s == server for r in runs]
        if every:
            out("")
            out(f"{SERVERS[server]}: away (stop asked to start answered) "
                f"{spread([r['away'] for r in every], 2)} s; a player heard before the new "
                "recorder's first audio counts from there.")
    for failure in failures:
        out(f"\nFailed: {failure}")
    return "\n".join(lines)


def main():
    parser = round_parser(__doc__, PLAYERS)
    parser.add_argument("--servers", default=",".join(SERVERS),
                        help=f"which servers, of {','.join(SERVERS)} (default both)")
    args = parser.parse_args()
    return run_speaker(parser, args)


def run_speaker(parser, args):
    """Checks the round's arguments (from this program or bench/run.py) and runs it."""
    check_round(parser, args, (("players", PLAYERS), ("servers", list(SERVERS))))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Speaker(args), "speaker round")


if __name__ == "__main__":
    sys.exit(main())
