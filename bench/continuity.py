#!/usr/bin/env python3
"""What a listener hears through the network's faults: each player at the same recorded sink
while its connection is cut, while its connection stalls for 3 s, and while the station's source
is stopped and started again, with a run without a fault beside them.

Icecast plays the time signal (tools/time-signal), in which every moment of the audio maps back
to the station's own time, so the recording of the sink says where the sound fell silent, what
was heard twice, what was never heard, and how far behind the station the listener was before
and after the fault. bench/run.sh runs it after the other rounds, or alone with
`bench/run.sh --only continuity`. Standard library only; needs root for `ss -K` and `nft`."""

import math
import os
import re
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from players import GOODVIBES, TITLES, PlayerRuns
from processes import START_BOUND, BenchError, Lines, alive, log, wait_for
from recorder import SOUND_BOUND, Monitor
from report import spread
from sessionbus import BusError
from sink_recording import SinkRecording
from stage import PORT_WAIT, SERVICES_BOUND, check_round, round_parser, run_and_print
from station import BURST_BYTES, HOST, MOUNT, PLAYLIST, port_free

PLAYERS = ["player", "mpv", "gst", "goodvibes"]
FAULTS = {"none": "no fault", "cut": "connection cut", "stall": "3 s stall",
          "restart": "source restarted"}
BITRATES = [128, 96]
# Each fault comes once the player has played this long, and the recording goes on this long
# after the fault's end.
PLAYED_BEFORE = 15
PLAYED_AFTER = 15
STALL_SECONDS = 3
SOURCE_AWAY = 3
# mpv reads HTTP through FFmpeg, which reconnects only when told: on a live stream
# (reconnect_streamed), after a network error or the server's close (an Icecast whose source
# went away ends its listeners' streams), and on the 404 that answers while the mount is gone,
# retrying after 0, 1 and 3 s (a wait that would pass reconnect_delay_max gives up), so that a
# source away for 3 s is caught. It is given the mount, as GStreamer is: the playlist's own end
# would set the reconnection at the end going, and mpv would read the playlist again for 4 s.
MPV_RECONNECT = ("reconnect=1,reconnect_streamed=1,reconnect_at_eof=1,"
                 "reconnect_on_network_error=1,reconnect_on_http_error=4xx,reconnect_delay_max=4")
# The time signal's period: a recording gives the station's time only within it.
PERIOD = 64.0
# A delay behind live is taken in [-LEAD, PERIOD - LEAD): no player is ahead of the station, but
# the clock's moments of the recording and of the source may be a little off.
LEAD = 8.0
# A silence that begins this long before the fault is counted as the fault's.
SILENCE_LEAD = 0.5
# A player is back when the recording's last sound is this close to its end.
BACK_WITHIN = 1.0
# nft's table for a stall, one for each bench process; a killed bench's is removed at the next
# start.
TABLE_PREFIX = "dizod_continuity_"
ANALYSE_BOUND = 120
# How often a run is asked for when the player stays silent at its start.
STARTS = 2


class Silent(BenchError):
    """The player made no sound at its start."""


class RoundError(BenchError):
    """What ends the whole round, not one run."""


def player_error(folder, name):
    """The last error line of the player's log, for a start that failed."""
    try:
        with open(os.path.join(folder, f"{name}.log"), errors="replace") as log_file:
            errors = [line.strip() for line in log_file if "rror" in line]
    except OSError:
        return "no log"
    return errors[-1] if errors else "ended"


def first_sound(recording, player, folder, name):
    """When the player's first sound was played, once asked to play; Silent when none comes."""
    first = recording.first_sound(SOUND_BOUND)
    if first is None:
        raise Silent(f"no sound within {SOUND_BOUND} s of asking"
                     + (f" ({player_error(folder, name)})" if player.poll() is not None else ""))
    return first


class SignalStation:
    """Icecast on HOST:port with its mount fed by the time signal at `bitrate` kbps, from
    loopback-services, whose source is stopped and started on command."""

    def __init__(self, processes, services, time_signal, bitrate, port):
        self.bitrate = bitrate
        self.port = port
        if not port_free(port):
            log(f"port {port} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {port} on {HOST} (the player's {bitrate} kbps address) to be free",
                     lambda: port_free(port), PORT_WAIT, 0.5)
        # It ends with its standard input, so also when the bench is killed.
        self.process = processes.start(
            f"icecast-{bitrate}",
            [services, "--icecast", "--host", HOST, "--port", str(port), "--bitrate",
             str(bitrate), "--time-signal", time_signal, "--name", f"Time signal {bitrate}",
             "--burst", str(BURST_BYTES), "--log-level", "2"],
            os.environ, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = Lines(self.process.stdout)
        facts = {}
        deadline = time.monotonic() + SERVICES_BOUND
        while (line := self.lines.take(f"the {bitrate} kbps station's start",
                                       max(0.0, deadline - time.monotonic()))) != "ready":
            name, _, value = line.partition(" ")
            facts[name] = value
        # The clock's moment of the signal's station time 0; a restarted source goes on from the
        # station time the clock has reached.
        self.source_start = int(facts["source-start"]) / 1e9

    def url(self, path):
        return f"http://{HOST}:{self.port}{path}"

    def command(self, word, answer):
        self.process.stdin.write(word.encode() + b"\n")
        self.process.stdin.flush()
        line = self.lines.take(word, SERVICES_BOUND)
        if line != answer:
            raise BenchError(f"the station answered {word} with {line}")


def connection(pid, port):
    """The local port of the process's connection to the station that has received the most:
    its stream, not a connection opened ahead and left idle."""
    found = subprocess.run(["ss", "-tinpH", "state", "established", f"( dport = :{port} )"],
                           capture_output=True, text=True, timeout=5)
    best = None
    for record in re.split(r"\n(?=\S)", found.stdout.strip()):
        local = re.search(rf"{re.escape(HOST)}:(\d+)\s+{re.escape(HOST)}:{port}\b", record)
        received = re.search(r"bytes_received:(\d+)", record)
        if f"pid={pid}," in record and local:
            taken = int(received.group(1)) if received else 0
            if best is None or taken > best[1]:
                best = (int(local.group(1)), taken)
    if best is None:
        raise BenchError(f"no connection of process {pid} to port {port}: {found.stderr.strip()}")
    log(f"  its connection from port {best[0]}, {best[1]} bytes received")
    return best[0]


def nft(*words, stdin=None, check=True):
    done = subprocess.run(["nft", *words], input=stdin, capture_output=True, text=True,
                          timeout=START_BOUND)
    if check and done.returncode != 0:
        raise BenchError(f"nft {' '.join(words)}: {done.stderr.strip()}")
    return done.stdout


def remove_stale_tables():
    """The tables of benches that were killed before they could remove theirs."""
    for match in re.finditer(rf"table inet ({TABLE_PREFIX}(\d+))", nft("list", "tables")):
        if not os.path.exists(f"/proc/{match.group(2)}"):
            nft("delete", "table", "inet", match.group(1), check=False)


def delay_behind(offset_ms, recording_start, source_start):
    """Seconds from the station's source sending a moment to the sink playing it, from the
    recording's offset (its time less the station's, within the signal's period)."""
    delay = offset_ms / 1000 + recording_start - source_start
    return (delay + LEAD) % PERIOD - LEAD


def analyse(program, path):
    """time-signal's analysis of a recording: its facts by name, and its silence, segment and
    event lines as tuples of numbers."""
    done = subprocess.run([program, "analyse", path], capture_output=True, text=True,
                          timeout=ANALYSE_BOUND)
    if done.returncode != 0:
        raise BenchError(f"time-signal analyse {path}: {done.stderr.strip()}")
    facts = {"silence": [], "segment": [], "event": [], "click": []}
    for line in done.stdout.splitlines():
        name, *values = line.split()
        numbers = tuple(float(v) for v in values)
        if name in facts and isinstance(facts[name], list):
            facts[name].append(numbers)
        else:
            facts[name] = numbers[0]
    return facts


class Continuity(PlayerRuns):
    """Every player through every fault, in turn, at each bitrate; then the table."""

    def __init__(self, args):
        super().__init__(args)
        self.table = f"{TABLE_PREFIX}{os.getpid()}"
        self.stalling = False

    def run(self):
        log(f"continuity round: setting up in {self.dir}")
        remove_stale_tables()
        sound = self.services("loopback-services-sound", [self.args.services, "--pulse"])
        self.sink = sound["pulse-sink"]
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, PULSE_SERVER=sound["pulse-server"],
                        XDG_RUNTIME_DIR=sound["runtime-dir"], HOME=home, no_proxy=HOST,
                        NO_PROXY=HOST, XDG_CACHE_HOME=os.path.join(home, ".cache"))
        ports = dict(zip((96, 128), station_ports(self.args.station_ports)))
        station.PORT = ports[128]
        self.start_display()
        self.start_session_bus()
        # Goodvibes has every station of the round in its list.
        with open(os.path.join(home, ".local", "share", "goodvibes", "stations.xml"), "w") as f:
            f.write("<Stations>\n" + "".join(
                f"  <Station>\n    <uri>http://{HOST}:{ports[b]}{PLAYLIST}</uri>\n"
                f"    <name>Time signal {b}</name>\n  </Station>\n"
                for b in self.args.bitrates) + "</Stations>\n")
        # Attached for the whole round: a null sink with no recorder renders ahead.
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        if {"gst", "goodvibes"} & set(self.args.players):
            subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env, capture_output=True,
                           timeout=60)
        results = {}
        failures = []
        unstarted = {p: [] for p in self.args.players}
        for bitrate in self.args.bitrates:
            # Each station holds the player's port only while its runs need it: the loopback
            # tests want it too.
            signal_station = SignalStation(self.processes, self.args.services,
                                           self.args.time_signal, bitrate, ports[bitrate])
            try:
                # The burst needs its 64 KiB queued: 5.5 s at 96 kbps.
                time.sleep(max(0.0, signal_station.source_start + 7 - time.monotonic()))
                self.pass_at(signal_station, results, failures, unstarted)
            finally:
                self.processes.stop(signal_station.process)
        return report(self.args, results, failures, unstarted)

    def pass_at(self, signal_station, results, failures, unstarted):
        """Every fault at one station, each player in turn."""
        bitrate = signal_station.bitrate
        for fault in self.args.faults:
            for number in range(self.args.runs):
                for name in self.args.players:
                    title = (f"continuity {bitrate} kbps, {FAULTS[fault]}, run "
                             f"{number + 1}: {TITLES[name]}")
                    log(title)
                    try:
                        result = self.measure_started(name, fault, signal_station,
                                                      unstarted)
                    except RoundError:
                        raise
                    except (BenchError, OSError, subprocess.SubprocessError,
                            BusError) as error:
                        log(f"  failed: {error}")
                        failures.append(f"{title}: {error}")
                        continue
                    log(f"  silence {result['silence']:.0f} ms, heard twice "
                        f"{result['repeated']:.0f} ms, skipped {result['skipped']:.0f} ms, "
                        f"behind live {result.get('before', math.nan):.2f} → "
                        f"{result.get('after', math.nan):.2f} s, "
                        + ("back" if result["back"] else "not back"))
                    results.setdefault((bitrate, fault, name), []).append(result)

    def measure_started(self, name, fault, signal_station, unstarted):
        """A run, asked once more when the player made no sound at its start: that is no fault's
        doing, and is reported apart."""
        for attempt in range(1, STARTS + 1):
            try:
                return self.measure(name, fault, signal_station)
            except Silent as error:
                if attempt == STARTS:
                    raise
                log(f"  no sound at the start ({error}); once more")
                unstarted[name].append(f"{signal_station.bitrate} kbps, {FAULTS[fault]}: "
                                       f"{error}")
        raise AssertionError("unreachable")

    def measure(self, name, fault, signal_station):
        """One run: the recorder attached, the player asked to play, the fault after
        PLAYED_BEFORE s of sound, PLAYED_AFTER s more; then the recording analysed."""
        # Without its sound server the round cannot go on: it ends, its logs kept.
        if self.monitor.process.poll() is not None:
            raise RoundError("the sound server's recorder ended: the sink is gone")
        self.monitor.wait_silence()
        path = os.path.join(self.dir, f"{name}-{fault}-{signal_station.bitrate}.wav")
        recording = SinkRecording(self.processes, self.env, self.sink, path, latency_ms=10)
        player = None
        try:
            recording.arm()
            player = self.play(name, signal_station)
            first = first_sound(recording, player, self.dir, name)
            time.sleep(max(0.0, first + PLAYED_BEFORE - time.monotonic()))
            alive(player, TITLES[name])
            fault_at = time.monotonic()
            fault_end, local = self.fault(fault, player, signal_station)
            time.sleep(max(0.0, fault_end + PLAYED_AFTER - time.monotonic()))
            ended = player.poll() is not None
            try:
                later = "none" if ended else connection(player.pid, signal_station.port)
            except BenchError:
                later = "none"
            connected = "the same" if later == local else "none" if later == "none" else "new"
        finally:
            if player is not None:
                self.processes.stop(player, signal.SIGINT if name == "gst" else signal.SIGTERM)
            recording.close()
        facts = analyse(self.args.time_signal, path)
        return dict(figures(facts, recording.start, signal_station.source_start,
                            fault_at - recording.start, ended), connected=connected)

    def play(self, name, signal_station):
        """Starts the player and asks it to play the station; returns its process."""
        playlist = signal_station.url(PLAYLIST)
        if name == "player":
            player = self.processes.start("player", [self.args.player], self.env)
            self.window_of(player, "DErezoZave")
            # The 96 kbps button has the focus in a new window; Tab gives it to the 128 kbps one.
            if signal_station.bitrate == 128:
                self.keyboard.press("Tab")
            self.keyboard.press("Return")
            return player
        if name == "mpv":
            return self.processes.start(
                "mpv", ["mpv", "--no-config", "--no-video", "--ao=pulse", "--really-quiet",
                        f"--stream-lavf-o={MPV_RECONNECT}", signal_station.url(MOUNT)],
                self.env)
        if name == "gst":
            return self.processes.start(
                "gst", ["gst-launch-1.0", "-q", "playbin", f"uri={signal_station.url(MOUNT)}",
                        "audio-sink=pulsesink"], self.env)
        env = dict(self.env, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        player = self.processes.start("goodvibes", ["goodvibes"], env)
        wait_for("Goodvibes on the session bus",
                 lambda: alive(player, "goodvibes") and self.bus.has_owner(GOODVIBES[0]))
        self.window_of(player, "Goodvibes")
        self.bus.reply(self.bus.send(*GOODVIBES, "Play", playlist))
        return player

    def fault(self, fault, player, signal_station):
        """Brings the fault about; returns the moment it ended and the local port of the
        player's connection that it met."""
        port = signal_station.port
        # Also where no connection is touched: the player plays from this station.
        local = connection(player.pid, port)
        if fault == "cut":
            # The player's socket alone, by its own port: its reset reaches Icecast as a peer's
            # reset does, and Icecast's other listeners and its source keep theirs.
            subprocess.run(["ss", "-K", "-tH", f"( sport = :{local} and dport = :{port} )"],
                           capture_output=True, timeout=5, check=True)
            if any(f"{HOST}:{local} " in line for line in subprocess.run(
                    ["ss", "-tnH", f"( sport = :{local} )"], capture_output=True, text=True,
                    timeout=5).stdout.splitlines()):
                raise BenchError(f"the player's connection from port {local} outlived ss -K")
        elif fault == "stall":
            self.stalling = True
            try:
                nft("-f", "-", stdin=f"""table inet {self.table} {{
  chain output {{
    type filter hook output priority 0; policy accept;
    tcp sport {local} tcp dport {port} drop
    tcp sport {port} tcp dport {local} drop
  }}
}}
""")
                time.sleep(STALL_SECONDS)
            finally:
                self.end_stall()
        elif fault == "restart":
            signal_station.command("stop-source", "source-stopped")
            time.sleep(0.5)
            try:
                with urllib.request.urlopen(signal_station.url(MOUNT), timeout=5):
                    raise BenchError("the mount still served with its source stopped")
            except urllib.error.HTTPError as answer:
                if answer.code != 404:
                    raise BenchError(f"the mount answered {answer.code} with its source "
                                     "stopped") from None
            time.sleep(SOURCE_AWAY - 0.5)
            signal_station.command("start-source", "source-started")
        return time.monotonic(), local

    def end_stall(self):
        if self.stalling:
            nft("delete", "table", "inet", self.table)
            self.stalling = False

    def close(self):
        try:
            self.end_stall()
        finally:
            super().close()


def station_ports(path):
    """The 96 and 128 kbps ports from the build's station-ports file."""
    with open(path, encoding="ascii") as ports:
        return [int(p) for p in ports.read().split()[:2]]


def figures(facts, recording_start, source_start, fault_at, ended):
    """A run's figures from its analysis, in the recording's own time: silence, audio heard
    twice and skipped, in ms; the delay behind live before the fault and at the end, in s;
    whether the player was back by itself; and the analysis's moments around the fault."""
    length = facts["recording_s"]
    last = facts["last_sound_s"]
    back = not ended and not math.isnan(last) and last >= length - BACK_WITHIN
    # The fault's silence: from the fault on (from a little before it, as the recording is put
    # on the clock only within milliseconds), and, as the analysis counts only the silences
    # between the first sound and the last, to the end for a player that never came back.
    from_fault = sum(ms for at, ms in facts["silence"] if at >= fault_at - SILENCE_LEAD)
    silence = from_fault + (0 if back else (length - last) * 1000)
    segments = facts["segment"]
    before = [s for s in segments if s[0] < fault_at]
    result = {
        "silence": silence,
        "silence_before": facts["silence_total_ms"] - from_fault,
        "repeated": facts["repeated_ms"],
        "skipped": facts["skipped_ms"],
        "back": back,
        "clicks": facts["clicks"],
        "first_sound": facts["first_sound_s"],
        "fault_at": fault_at,
        "silences": [(at - fault_at, ms) for at, ms in facts["silence"]],
        "events": [(at - fault_at, ms) for at, ms in facts["event"]],
    }
    if before:
        result["before"] = delay_behind(before[-1][2], recording_start, source_start)
    if back and segments:
        result["after"] = delay_behind(segments[-1][2], recording_start, source_start)
    return result


def shown(values, digits):
    """One run's figure as it is; several as the median and their range."""
    return f"{values[0]:.{digits}f}" if len(values) == 1 else spread(values, digits)


def report(args, results, failures, unstarted):
    lines = []
    out = lines.append
    players = args.players
    out(f"Continuity: each player at the same recorded null sink, Icecast's mount playing the "
        f"time signal as MP3 with its stock {BURST_BYTES}-byte burst; each fault after "
        f"{PLAYED_BEFORE} s of sound, {PLAYED_AFTER} s more recorded after its end; "
        f"{args.runs} run(s) of each" + (", median (min–max)" if args.runs > 1 else "")
        + f"; {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end. "
        "Silence is counted from the fault on (to the recording's end for a player that never "
        "came back); behind live is from the source sending a moment to the sink playing it.")
    rows = [("silence, ms", "silence", 0), ("heard twice, ms", "repeated", 0),
            ("skipped, ms", "skipped", 0)]
    for bitrate in args.bitrates:
        out("")
        out(f"| {bitrate} kbps | | " + " | ".join(TITLES[p] for p in players) + " |")
        out("|---|---" + "|---" * len(players) + "|")
        for fault in args.faults:
            runs = {p: results.get((bitrate, fault, p), []) for p in players}
            for index, (title, key, digits) in enumerate(rows):
                out(f"| {FAULTS[fault] if index == 0 else ''} | {title} | " + " | ".join(
                    shown([r[key] for r in runs[p]], digits) for p in players) + " |")
            out("| | behind live before → after, s | " + " | ".join(
                f"{shown([r['before'] for r in runs[p] if 'before' in r], 1)} → "
                f"{shown([r['after'] for r in runs[p] if 'after' in r], 1)}"
                for p in players) + " |")
            out("| | its connection at the end | " + " | ".join(
                ", ".join(r["connected"] for r in runs[p]) or "—" for p in players) + " |")
            out("| | back by itself | " + " | ".join(
                (f"{sum(r['back'] for r in runs[p])} of {len(runs[p])}" if runs[p] else "—")
                for p in players) + " |")
    early = {p: [r["silence_before"] for runs in (v for k, v in results.items() if k[2] == p)
                 for r in runs] for p in players}
    out("")
    out("Silence before the faults (after the first sound, in the first "
        f"{PLAYED_BEFORE} s), ms, over all runs: " + "; ".join(
            f"{TITLES[p]} {shown(early[p], 0)}" for p in players if early[p]) + ".")
    out("")
    out("Each run, the analysis's silences and joins (a join's change: positive heard again or "
        "late, negative skipped), in s from the fault, ms:")
    for (bitrate, fault, name), runs in sorted(results.items()):
        for r in runs:
            out(f"- {bitrate} kbps, {FAULTS[fault]}, {TITLES[name]}: first sound at "
                f"{r['first_sound']:.2f} s, fault at {r['fault_at']:.2f} s; silences "
                + (", ".join(f"{at:+.2f} ({ms:.0f})" for at, ms in r["silences"]) or "none")
                + "; joins " + (", ".join(f"{at:+.2f} ({ms:+.0f})" for at, ms in r["events"])
                                or "none")
                + f"; clicks {r['clicks']:.0f}")
    for name, starts in unstarted.items():
        for start in starts:
            out(f"\n{TITLES[name]} made no sound at a start, and was asked once more: {start}")
    for failure in failures:
        out(f"\nFailed: {failure}")
    return "\n".join(lines)


def main():
    parser = round_parser(__doc__, PLAYERS)
    parser.add_argument("--faults", default=",".join(FAULTS),
                        help=f"which faults, of {','.join(FAULTS)} (default all)")
    parser.add_argument("--bitrates", default=",".join(map(str, BITRATES)),
                        help="the stations' bitrates, of 128,96 (default both, 128 first)")
    args = parser.parse_args()
    return run_continuity(parser, args)


def run_continuity(parser, args):
    """Checks the round's arguments (from this program or bench/run.py) and runs it."""
    check_round(parser, args, (("players", PLAYERS), ("faults", list(FAULTS)),
                               ("bitrates", [str(b) for b in BITRATES])))
    args.bitrates = [int(b) for b in args.bitrates]
    if os.geteuid() != 0:
        parser.error("the continuity round cuts and stalls connections: run it as root")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Continuity(args), "continuity round")


if __name__ == "__main__":
    sys.exit(main())
