#!/usr/bin/env python3
"""Click-to-sound, CPU, wake-ups and memory of our engine and our player, and of the Windows
player under Wine, side by side with mpv, GStreamer and Goodvibes, on a loopback Icecast station playing into a private PulseAudio null
sink; then click-to-sound once more through a proxy that adds a long link's round trip; then the
engine and the player once more on PipeWire's sound server; then the continuity round
(bench/continuity.py): what each player plays through a cut, a stall and a restarted source.
The speaker's side (bench/speaker.py) and the title's timing (bench/titles.py) run alone, with
--only speaker or --only titles.

bench/run.sh builds the programs and calls this; it prints the tables. Standard library only."""

import argparse
import os
import signal
import subprocess
import sys
import time

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from continuity import BITRATES, FAULTS
from continuity import PLAYERS as CONTINUITY_PLAYERS
from continuity import run_continuity
from first_start import STARTERS, FirstStart
from players import (EXTRA_PLAYERS, FAR_ONLY_VARIANTS, MEMORY_VARIANTS, NEAR_ONLY, OURS,
                     PLAYERS, TITLES, PlayerRuns)
from processes import BenchError, log
from recorder import Monitor
from report import report
from sessionbus import BusError
from speaker import PLAYERS as SPEAKER_PLAYERS
from speaker import SERVERS, run_speaker
from stage import run_and_print
from station import FAR_HOST, ROUTES, station_port
from titles import PLAYERS as TITLES_PLAYERS
from titles import run_titles


class Bench(PlayerRuns, FirstStart):
    """The rounds: every player in turn, directly and through the long round trip, ours also by
    what they remember, then the first starts; ours once more on PipeWire; then the table."""

    def run(self):
        log(f"setting up in {self.dir}")
        self.start_services()
        self.start_display()
        self.start_session_bus()
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        if "windows" in self.args.players:
            self.start_wine()
        # GStreamer's plugin registry made before its first timed run.
        if {"gst", "goodvibes"} & set(self.args.players):
            subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env, capture_output=True,
                           timeout=60)
        # The burst needs its 64 KiB of audio queued: 4 s at 128 kbps.
        time.sleep(max(0.0, self.live_since + 5 - time.monotonic()))
        players = [p for p in PLAYERS + EXTRA_PLAYERS if p in self.args.players]
        runners = {"engine": self.run_engine, "player": self.run_player, "mpv": self.run_mpv,
                   "engine-sdl": lambda full, route: self.run_engine(full, route, sdl=True),
                   "windows": self.run_windows, "gst": self.run_gst,
                   "goodvibes": self.run_goodvibes}
        results = {route: {p: [] for p in players} for route in ROUTES}
        results["start"] = {}
        failures = {p: [] for p in players + STARTERS}
        load = [os.getloadavg()[0]]
        for round_number in range(self.args.runs + 1):
            full = round_number > 0
            label = f"round {round_number}" if full else "warm-up round (not counted)"
            for route in ROUTES:
                for name in players:
                    if route != "near" and name in NEAR_ONLY:
                        continue
                    # The far pass times the click only.
                    self.variant = None
                    self.attempt(full, f"{label}: {TITLES[name]} ({route})", route,
                                 results[route].setdefault(name, []), failures[name],
                                 lambda: runners[name](full and route == "near", route))
                    for variant in MEMORY_VARIANTS if full and name in OURS else ():
                        if route == "near" and variant in FAR_ONLY_VARIANTS:
                            continue
                        self.variant = variant
                        self.remember(variant, route)
                        self.attempt(full, f"{label}: {TITLES[name]} ({route}, "
                                     f"{MEMORY_VARIANTS[variant]})", f"{route}, {variant}",
                                     results[route].setdefault(f"{name} {variant}", []),
                                     failures[name], lambda: runners[name](False, route))
            for name in STARTERS if full else ():
                if name not in players:
                    continue
                for cold in (True, False) if self.may_drop_caches() else (False,):
                    temperature = "cold" if cold else "warm"
                    self.attempt(full, f"{label}: {TITLES[name]} first start, {temperature}",
                                 f"start, {temperature}",
                                 results["start"].setdefault(f"{name} {temperature}", []),
                                 failures[name], lambda: self.first_start(name, cold))
            load.append(os.getloadavg()[0])
        # Ours once more on PipeWire, a round or two: the figures its server changes.
        pipewire = {p: [] for p in OURS if p in players}
        if pipewire and self.args.pipewire_runs > 0:
            self.switch_to_pipewire()
            for round_number in range(self.args.pipewire_runs):
                for name in pipewire:
                    self.attempt(True, f"PipeWire round {round_number + 1}: {TITLES[name]}",
                                 "PipeWire", pipewire[name], failures[name],
                                 lambda: runners[name](True, "near"))
        return report(players, results, failures, load, self.args.runs, pipewire)

    @staticmethod
    def attempt(full, title, what, store, failures, run):
        """One run, logged; counted (a failure as None) when `full`."""
        log(title)
        try:
            result = run()
        except (BenchError, OSError, subprocess.SubprocessError, BusError) as error:
            log(f"  failed: {error}")
            if full:
                failures.append(f"{what}: {error}")
                store.append(None)
            return
        log("  " + ", ".join(f"{k} {v:.3f}" for k, v in result.items() if k != "threads"))
        if full:
            store.append(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", help="the bench-engine program")
    parser.add_argument("--services", required=True, help="the loopback-services program")
    parser.add_argument("--player", help="the DErezoZave program built for 127.0.0.1")
    parser.add_argument("--player-far", help=f"the DErezoZave program built for {FAR_HOST}")
    parser.add_argument("--windows-player",
                        help="the Windows DErezoZave.exe built for 127.0.0.1, run under Wine")
    parser.add_argument("--station-ports", required=True,
                        help="the build's station-ports file: the 96 and 128 kbps ports")
    parser.add_argument("--runs", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--pipewire-runs", type=int, default=2,
                        help="rounds of the engine and the player on PipeWire (default 2; 0: "
                        "none)")
    parser.add_argument("--time-signal", help="the time-signal program, for the continuity round")
    parser.add_argument("--continuity-runs", type=int, default=1,
                        help="runs of each player through each fault (default 1; 0: no "
                        "continuity round)")
    parser.add_argument("--only", choices=["continuity", "speaker", "titles"],
                        help="the continuity round, the speaker's side (sound servers "
                        "restarted under each player) or the title's timing alone")
    parser.add_argument("--station-sim", help="the station-sim program, for the titles round")
    parser.add_argument("--fixture",
                        help="the time signal as 128 kbps MP3, for the titles round")
    parser.add_argument("--round-runs", type=int, default=1,
                        help="runs of each player in the speaker or titles round (default 1)")
    parser.add_argument("--players", default=",".join(PLAYERS),
                        help=f"which to measure, of {','.join(PLAYERS + EXTRA_PLAYERS)} "
                        f"(default {','.join(PLAYERS)})")
    args = parser.parse_args()
    station.PORT = station_port(args.station_ports)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    args.players = args.players.split(",")
    if not set(args.players) <= set(PLAYERS + EXTRA_PLAYERS):
        parser.error(f"--players takes names from {','.join(PLAYERS + EXTRA_PLAYERS)}")
    if args.only in ("speaker", "titles"):
        known = SPEAKER_PLAYERS if args.only == "speaker" else TITLES_PLAYERS
        chosen = [p for p in known if p in args.players]
        if not chosen or not args.time_signal:
            parser.error(f"--only {args.only} needs --time-signal and a player of "
                         f"{','.join(known)}")
        alone = argparse.Namespace(
            services=args.services, time_signal=args.time_signal, player=args.player,
            station_ports=args.station_ports, players=chosen, runs=args.round_runs)
        if args.only == "speaker":
            alone.servers = list(SERVERS)
            return run_speaker(parser, alone)
        if not (args.station_sim and args.fixture):
            parser.error("--only titles needs --station-sim and --fixture")
        alone.station_sim = args.station_sim
        alone.fixture = args.fixture
        return run_titles(parser, alone)
    rounds = argparse.Namespace(
        services=args.services, time_signal=args.time_signal, player=args.player,
        station_ports=args.station_ports, faults=list(FAULTS), bitrates=BITRATES,
        players=[p for p in CONTINUITY_PLAYERS if p in args.players], runs=args.continuity_runs)
    continuity = bool(rounds.players) and rounds.runs > 0
    if continuity and not (args.time_signal and os.geteuid() == 0):
        parser.error("the continuity round needs --time-signal and root, for ss -K and nft "
                     "(--continuity-runs 0: none)")
    if args.only == "continuity":
        if not continuity:
            parser.error("--only continuity needs a player of "
                         f"{','.join(CONTINUITY_PLAYERS)} and --continuity-runs of 1 or more")
        return run_continuity(parser, rounds)
    if not args.engine:
        parser.error("the bench needs --engine")
    if "player" in args.players and not (args.player and args.player_far):
        parser.error("measuring the player needs --player and --player-far")
    if "windows" in args.players and not args.windows_player:
        parser.error("measuring the Windows player needs --windows-player")
    # A plain kill still ends every child through the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    status = run_and_print(Bench(args), "bench")
    if status != 0 or not continuity:
        return status
    print()
    return run_continuity(parser, rounds)


if __name__ == "__main__":
    sys.exit(main())
