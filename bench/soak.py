#!/usr/bin/env python3
"""The whole player playing for an hour from a loopback Icecast station whose title changes every
2 s and which drops the player's connection every 5 minutes: its memory, open descriptors,
threads, CPU and wake-ups, and the share of each minute it was heard, minute by minute; at each
quality (96 and 128 kbps) on each sound server (PulseAudio, and PipeWire with WirePlumber and
pipewire-pulse), one after the other. A reference tone plays on a second sink of the same server
throughout, recorded as the player's sink is, so that a hole the reference has too is told from
one of the player's own. With --windows-player, the Windows player under Wine instead, with its
handles and threads as Windows counts them, and Wine's own share apart.

After a drop the soak waits for the player to connect again by itself; if it does not, it
presses the player's button again, as a listener would. bench/soak.sh builds the player and
calls this. Standard library only."""

import argparse
import base64
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from continuity import station_ports
from processes import START_BOUND, BenchError, alive, log, wait_for
from recorder import Monitor
from reference_tone import ReferenceTone
from report import spread
from resource_use import WINE, by_thread, peak_rss_mb, thread_stats
from run import Bench
from stage import PORT_WAIT, run_and_print
from station import BURST_BYTES, FAR_HOST, MOUNT, TONE_HZ, port_free

# The station on 127.0.0.2 leaves 127.0.0.1 to the loopback tests, which need the player's port
# there, for the whole hour. The Windows player's soak has 127.0.0.4, which neither the bench
# (127.0.0.1-3) nor the Linux soak uses, so that it may run beside either.
HOST = FAR_HOST
WINDOWS_HOST = "127.0.0.4"
TITLE_INTERVAL = 2
DROP_INTERVAL = 300
# Drops fall half a minute before a sample, so that no sample catches the player reconnecting.
DROP_BEFORE_SAMPLE = 30
# How long the player may take to connect again by itself after a drop.
RECOVERY = 20
SERVERS = {"pulse": "PulseAudio", "pipewire": "PipeWire"}
BITRATES = [128, 96]
# A hole in the player's sound is the reference's too when one of the reference's lies this close
# on the clock: each recording is placed on the clock by its own chunks' arrivals.
SHARED_WITHIN = 0.5
# The holes listed one by one in the report, at most.
HOLES_LISTED = 20
# The recorders' latency, ms (None: the server's default). pipewire-pulse at its default holds a
# recording back by up to 2 s, unevenly, so that its chunks place it on the clock only that
# loosely; at 100 ms they place it within a cycle, and the server's cycle, which its longest
# (2048 frames) already bounds, stays as it is.
RECORDER_LATENCY = {"pulse": None, "pipewire": 100}


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")


class Soak(Bench):
    """One soak: the player at one quality on one sound server."""

    def __init__(self, args, server, bitrate):
        super().__init__(args)
        self.server = server
        self.bitrate = bitrate
        self.titles_sent = 0
        self.stop_titles = threading.Event()
        self.windows = bool(args.windows_player)
        self.host = WINDOWS_HOST if self.windows else HOST
        self.name = "DErezoZave on Wine" if self.windows else "DErezoZave"
        self.setting = f"{SERVERS[server]}, {bitrate} kbps"
        self.reference = None
        self.summary = None

    def start_sound_and_station(self):
        """The sound server with its null sink, and Icecast on the player's port for the
        quality, its mount an MP3 tone at that bitrate, from loopback-services."""
        station.PORT = dict(zip((96, 128), station_ports(self.args.station_ports)))[self.bitrate]
        if not port_free(station.PORT, self.host):
            log(f"port {station.PORT} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {station.PORT} on {self.host} (the player's {self.bitrate} kbps "
                     "address) to be free", lambda: port_free(station.PORT, self.host),
                     PORT_WAIT, 0.5)
        self.take_services(self.services("loopback-services", [
            self.args.services, f"--{self.server}", "--icecast", "--host", self.host, "--port",
            str(station.PORT), "--bitrate", str(self.bitrate), "--name", "Soak tone",
            "--frequency", str(TONE_HZ), "--burst", str(BURST_BYTES), "--clients", "20",
            "--log-level", "2"]), self.host)

    def close(self):
        if self.reference is not None:
            self.reference.close()
        super().close()

    def admin(self, command, **query):
        query["mount"] = MOUNT
        request = urllib.request.Request(
            f"http://{self.host}:{station.PORT}/admin/{command}?{urllib.parse.urlencode(query)}",
            headers={"Authorization": "Basic " + base64.b64encode(
                f"admin:{self.admin_password}".encode()).decode()})
        with urllib.request.urlopen(request, timeout=5) as answer:
            return answer.read()

    def change_titles(self):
        while not self.stop_titles.wait(TITLE_INTERVAL):
            try:
                self.admin("metadata", mode="updinfo", song=f"Soak title {self.titles_sent + 1}")
                self.titles_sent += 1
            except OSError as error:
                log(f"title change failed: {error}")

    def listeners(self):
        answer = xml.etree.ElementTree.fromstring(self.admin("listclients"))
        return {node.get("id") or node.findtext("ID") for node in answer.iter("listener")}

    def sample(self, pid):
        taken = {
            "time": time.monotonic(),
            "rss": status_kb(pid, "VmRSS") / 1024,
            "anon": status_kb(pid, "RssAnon") / 1024,
            "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": status_kb(pid, "Threads"),
            "stats": self.wine_thread_stats(pid) if self.windows else thread_stats(pid),
        }
        if self.windows:
            taken["handles"], taken["win_threads"] = self.windows_counts()
            taken["server_rss"] = sum(status_kb(p, "VmRSS") for p in self.wine_servers()) / 1024
        return taken

    def windows_counts(self):
        """The player's handles and threads as Windows counts them, from bench/WineHandles.cpp
        run beside it in the same prefix."""
        try:
            answer = subprocess.run(["wine", self.args.wine_handles], env=self.wine_env,
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=START_BOUND)
            handles, threads = answer.stdout.split()
            return int(handles), int(threads)
        except (OSError, ValueError, subprocess.SubprocessError) as error:
            raise BenchError(f"cannot count the player's handles: {error}") from error

    def wine_servers(self):
        """The Wine server of the soak's prefix: it holds every handle of the player."""
        found = []
        for pid in self.wine_processes(0):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().startswith("wineserver"):
                        found.append(pid)
            except OSError:
                pass
        return found

    def drop_and_recover(self, player):
        """Cuts every listener's connection, then waits for the player to be back: by itself,
        or else after a press of its button. Returns how and how many seconds after the cut."""
        cut = self.listeners()
        for listener in cut:
            self.admin("killclient", id=listener)
        dropped = time.monotonic()
        deadline = dropped + RECOVERY
        while time.monotonic() < deadline:
            alive(player, self.name)
            if self.listeners() - cut:
                return "by itself", time.monotonic() - dropped
            time.sleep(0.1)
        self.click(lambda: self.keyboard.press("Return"), self.host, {})
        return "after a click", time.monotonic() - dropped

    def run(self):
        log(f"soak, {self.setting}: setting up in {self.dir}")
        self.start_sound_and_station()
        self.start_display()
        self.start_session_bus()
        if self.windows:
            self.start_wine()
        latency = RECORDER_LATENCY[self.server]
        self.reference = ReferenceTone(self.processes, self.env, self.server, self.sink, latency)
        # Attached before the player plays and for the whole soak: a null sink with no recorder
        # renders ahead, and a recorder attached late first hears that.
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec", latency)
        # The burst needs its 64 KiB of audio queued: 5.5 s at 96 kbps.
        time.sleep(max(0.0, self.live_since + 7 - time.monotonic()))
        if self.windows:
            player = self.processes.start("player", ["wine", self.args.windows_player],
                                          self.wine_env)
        else:
            player = self.processes.start("player", [self.args.player], self.env)
        titles = threading.Thread(target=self.change_titles, name="titles")
        try:
            self.window_of(player, self.name)
            # The 96 kbps button has the focus in a new window; Tab gives it to the 128 kbps one.
            if self.bitrate == 128:
                self.keyboard.press("Tab")
            first = {}
            self.click(lambda: self.keyboard.press("Return"), self.host, first)
            click = first["click"]
            log(f"playing after {click:.3f} s")
            titles.start()
            began = time.monotonic()
            samples = [self.sample(player.pid)]
            self.monitor.count(True)
            self.reference.monitor.count(True)
            minutes = []
            recoveries = []
            for minute in range(1, self.args.minutes + 1):
                due = began + minute * 60
                if minute * 60 % DROP_INTERVAL == 0:
                    time.sleep(max(0.0, due - DROP_BEFORE_SAMPLE - time.monotonic()))
                    how, after = self.drop_and_recover(player)
                    recoveries.append((how, after))
                    log(f"minute {minute}: connection dropped; back {how} {after:.1f} s "
                        "later")
                time.sleep(max(0.0, due - time.monotonic()))
                alive(player, self.name)
                self.reference.alive()
                now = self.sample(player.pid)
                before = samples[-1]
                seconds = now["time"] - before["time"]
                rates = by_thread(before["stats"], now["stats"], seconds)
                own = [rate for name, rate in rates.items() if not name.startswith(WINE)]
                wine = [rate for name, rate in rates.items() if name.startswith(WINE)]
                row = {
                    "minute": minute,
                    "rss": now["rss"],
                    "anon": now["anon"],
                    "fds": now["fds"],
                    "threads": now["threads"],
                    "cpu": sum(cpu for _, cpu in own),
                    "wakeups": sum(wakes for wakes, _ in own),
                    "by_thread": {name: rate for name, rate in rates.items()
                                  if not name.startswith(WINE)},
                }
                # The recordings' own minutes, which they may hand over a little later.
                for key, monitor in (("", self.monitor), ("reference_", self.reference.monitor)):
                    share, holes, late = monitor.stretch(60)
                    row.update({key + "audible": share, key + "late": late, key + "holes": [
                        (None if at is None else at - began, length) for at, length in holes]})
                if self.windows:
                    row.update(handles=now["handles"], win_threads=now["win_threads"],
                               server_rss=now["server_rss"],
                               wine_cpu=sum(cpu for _, cpu in wine),
                               wine_wakeups=sum(wakes for wakes, _ in wine),
                               wine_threads={name.removeprefix(WINE): rate
                                             for name, rate in rates.items()
                                             if name.startswith(WINE)})
                minutes.append(row)
                samples.append(now)
                log(f"minute {minute}: RSS {row['rss']:.2f} MB (anonymous "
                    f"{row['anon']:.2f}), {row['fds']} fds, {row['threads']} threads, CPU "
                    f"{row['cpu']:.3f} s, {row['wakeups']:.1f} wake-ups/s, audible "
                    f"{row['audible'] * 100:.1f} % (reference "
                    f"{row['reference_audible'] * 100:.1f} %)" + (
                        f"; {row['handles']} handles, {row['win_threads']} Windows threads, "
                        f"Wine's own CPU {row['wine_cpu']:.3f} s and {row['wine_wakeups']:.1f} "
                        f"wake-ups/s, wineserver RSS {row['server_rss']:.2f} MB"
                        if self.windows else ""))
            peak = peak_rss_mb(player.pid)
        finally:
            self.stop_titles.set()
            if titles.is_alive():
                titles.join()
            self.processes.stop(player)
        text, self.summary = report(self.setting, self.bitrate, minutes, recoveries, click, peak,
                                    self.titles_sent, self.windows)
        return text


def shared(hole, others):
    """Whether one of `others`, holes of another recording, lies within SHARED_WITHIN of `hole`
    on the clock."""
    at, length = hole
    return at is not None and any(
        other is not None and at < other + other_length + SHARED_WITHIN
        and other < at + length + SHARED_WITHIN for other, other_length in others)


def range_of(values):
    return f"{min(values)}–{max(values)}" if min(values) != max(values) else f"{values[0]}"


def report(setting, bitrate, minutes, recoveries, click, peak, titles, windows=False):
    """The soak's table and lines, and its figures for the table of every soak."""
    lines = []
    out = lines.append
    what = "The Windows player under Wine" if windows else "The player"
    out(f"{what} on {setting}: {len(minutes)} minutes from a loopback Icecast station "
        f"({bitrate} kbps MP3 tone), the title changed every {TITLE_INTERVAL} s ({titles} "
        f"changes), every listener's connection dropped every {DROP_INTERVAL // 60} minutes; "
        f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end. First sound "
        f"{click * 1000:.0f} ms after the click.")
    out("")
    out("Audible is the share of each minute of the recording's own frames (60 s of them from "
        "the first sound on) with the tone on the sink, in 10 ms blocks; the reference is a "
        "tone played on a second sink of the same server with the engine's buffer lengths and "
        "recorded the same way. A drop costs nothing when the player reconnects before its "
        "buffer runs dry.")
    if windows:
        out("RSS, descriptors and threads are those of the player's Wine process; handles and "
            "Windows threads are Windows' own count of the player's (Wine keeps the handles in "
            "its server, whose RSS is given too). CPU and wake-ups are the player's own threads'; "
            "Wine's threads, in the player and in Wine's own processes, are given apart.")
    out("")
    extra = [("handles", "handles", "{}"), ("win_threads", "Windows threads", "{}"),
             ("server_rss", "wineserver RSS, MB", "{:.2f}"), ("wine_cpu", "Wine's CPU s", "{:.3f}"),
             ("wine_wakeups", "Wine's wake-ups per second", "{:.1f}")] if windows else []
    out("| minute | RSS, MB | anonymous RSS, MB | open descriptors | threads | CPU s | "
        "wake-ups per second | audible, % | reference audible, % |"
        + "".join(f" {title} |" for _, title, _ in extra))
    out("|---|---|---|---|---|---|---|---|---|" + "---|" * len(extra))
    for row in minutes:
        out(f"| {row['minute']} | {row['rss']:.2f} | {row['anon']:.2f} | {row['fds']} | "
            f"{row['threads']} | {row['cpu']:.3f} | {row['wakeups']:.1f} | "
            f"{row['audible'] * 100:.1f} | {row['reference_audible'] * 100:.1f} |"
            + "".join(f" {form.format(row[key])} |" for key, _, form in extra))
    out("")
    first, later = minutes[0], minutes[1:] or minutes[:1]
    out(f"RSS after the first minute: {first['rss']:.2f} MB, at the end {minutes[-1]['rss']:.2f}"
        f" MB, highest {max(r['rss'] for r in later):.2f} MB: grown by "
        f"{minutes[-1]['rss'] - first['rss']:+.2f} MB (target ≤ +0.5); anonymous RSS grown by "
        f"{minutes[-1]['anon'] - first['anon']:+.2f} MB. Peak RSS (VmHWM) {peak:.1f} MB.")
    if windows:
        out(f"wineserver RSS after the first minute {first['server_rss']:.2f} MB, at the end "
            f"{minutes[-1]['server_rss']:.2f} MB.")
    counts = (("fds", "Open descriptors"), ("threads", "Threads"))
    if windows:
        counts += (("handles", "Handles (Windows' count)"),
                   ("win_threads", "Threads (Windows' count)"))
    for key, title in counts:
        values = [r[key] for r in later]
        out(f"{title} after the first minute: {min(values)}–{max(values)} (first minute "
            f"{first[key]}).")
    out("CPU s per minute: " + spread([r["cpu"] for r in minutes], 3) + "; wake-ups per "
        "second: " + spread([r["wakeups"] for r in minutes], 1) + ", median (min–max)" + (
            "; Wine's own threads, CPU s per minute " + spread([r["wine_cpu"] for r in minutes], 3)
            + " and wake-ups per second " + spread([r["wine_wakeups"] for r in minutes], 1)
            if windows else "") + ".")
    last = minutes[-1]["by_thread"]
    threads = sorted((name for name in set(first["by_thread"]) | set(last)
                      if max(first["by_thread"].get(name, (0, 0))[0],
                             last.get(name, (0, 0))[0]) >= 0.1),
                     key=lambda name: -last.get(name, (0, 0))[0])
    out("The player's threads, wake-ups per second (CPU ms per minute), the first minute → the "
        "last: " + ", ".join(
            f"{name} {first['by_thread'].get(name, (0, 0))[0]:.1f} → "
            f"{last.get(name, (0, 0))[0]:.1f} ({first['by_thread'].get(name, (0, 0))[1] * 1000:.0f}"
            f" → {last.get(name, (0, 0))[1] * 1000:.0f} ms)" for name in threads) + ".")
    if windows:
        names = {name for r in minutes for name in r["wine_threads"]}
        mean = {name: [sum(r["wine_threads"].get(name, (0.0, 0.0))[i] for r in minutes)
                       / len(minutes) for i in (0, 1)] for name in names}
        busiest = sorted(mean.items(), key=lambda item: -item[1][0])[:6]
        out("Wine's busiest threads, mean wake-ups per second (CPU ms per minute): " + ", ".join(
            f"{name} {wakes:.1f} ({cpu * 1000:.0f} ms)" for name, (wakes, cpu) in busiest) + ".")
    reference_holes = [hole for r in minutes for hole in r["reference_holes"]]
    holes = [(r["minute"], hole, shared(hole, reference_holes))
             for r in minutes for hole in r["holes"]]
    for key, whose in (("", "the player's"), ("reference_", "the reference's")):
        short = [r["minute"] for r in minutes if r[key + "audible"] < 1]
        out(f"Audible, {whose} sink: " + spread([r[key + "audible"] * 100 for r in minutes], 1)
            + " % per minute; " + (
                f"{len(short)} minutes short of 100 % ({', '.join(map(str, short))})." if short
                else f"all {len(minutes)} minutes 100 %."))
    if holes:
        own = [length for _, (_, length), both in holes if not both]
        out(f"Holes in the player's sound: {len(holes)}, {sum(h[1][1] for h in holes) * 1000:.0f}"
            " ms in all, " + spread([h[1][1] * 1000 for h in holes], 0) + f" ms each; {len(own)} of them ({sum(own) * 1000:.0f} ms) the player's alone, the "
            f"reference without a hole within {SHARED_WITHIN} s. "
            + ("The first ones" if len(holes) > HOLES_LISTED else "Each") + " (minute: seconds "
            "after the first sound, length): " + "; ".join(
                f"{minute}: " + ("—" if at is None else f"{at:.2f} s") + f", {length * 1000:.0f}"
                f" ms" + (", the reference's too" if both else "")
                for minute, (at, length), both in holes[:HOLES_LISTED]) + ".")
    late = {key: [r[key + "late"] * 1000 for r in minutes] for key in ("", "reference_")}
    out("Each recording's earliest chunk of the minute against its first frame's moment (frames "
        "the recorder lost would make it later), ms: the player's sink " + spread(late[""], 0)
        + ", the reference's " + spread(late["reference_"], 0) + ".")
    if recoveries:
        ways = sorted({how for how, _ in recoveries})
        out(f"Connections dropped: {len(recoveries)}; the player was back " + "; ".join(
            f"{how} {sum(1 for h, _ in recoveries if h == how)} times, "
            f"{spread([a for h, a in recoveries if h == how], 1)} s after the drop"
            for how in ways) + ".")
    summary = {
        "minutes": str(len(minutes)),
        "rss": f"{first['rss']:.2f} → {minutes[-1]['rss']:.2f} "
               f"({minutes[-1]['rss'] - first['rss']:+.2f})",
        "anon": f"{minutes[-1]['anon'] - first['anon']:+.2f}",
        "peak": f"{peak:.1f}",
        "fds": range_of([r["fds"] for r in minutes]),
        "threads": range_of([r["threads"] for r in minutes]),
        "cpu": spread([r["cpu"] for r in minutes], 3),
        "wakeups": spread([r["wakeups"] for r in minutes], 1),
        "audible": f"{sum(r['audible'] >= 1 for r in minutes)} of {len(minutes)}",
        "lowest": f"{min(r['audible'] for r in minutes) * 100:.1f}",
        "reference": f"{sum(r['reference_audible'] >= 1 for r in minutes)} of {len(minutes)}",
        "own_holes": f"{sum(1 for *_, both in holes if not both)} "
                     f"({sum(length for _, (_, length), both in holes if not both) * 1000:.0f})",
        "back": (f"{sum(h == 'by itself' for h, _ in recoveries)} of {len(recoveries)}, "
                 + spread([a for h, a in recoveries if h == "by itself"], 1))
        if recoveries else "—",
    }
    return "\n".join(lines), summary


SUMMARY_ROWS = [("minutes", "minutes played"),
                ("rss", "RSS after the first minute → at the end, MB"),
                ("anon", "anonymous RSS grown, MB"), ("peak", "peak RSS, MB"),
                ("fds", "open descriptors"), ("threads", "threads"),
                ("cpu", "CPU s per minute"), ("wakeups", "wake-ups per second"),
                ("audible", "minutes 100 % audible"), ("lowest", "least audible minute, %"),
                ("reference", "minutes 100 % audible, the reference"),
                ("own_holes", "holes the reference did not have (ms in all)"),
                ("back", "drops back by themselves, s after the drop")]


def summary_table(summaries):
    """Every soak's figures side by side, one column a setting."""
    lines = ["| | " + " | ".join(summaries) + " |", "|---|" + "---|" * len(summaries)]
    for key, title in SUMMARY_ROWS:
        lines.append(f"| {title} | " + " | ".join(s[key] for s in summaries.values()) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--player", help=f"the DErezoZave program built for {HOST}")
    parser.add_argument("--windows-player",
                        help=f"the Windows DErezoZave.exe built for {WINDOWS_HOST}, played "
                        "under Wine instead")
    parser.add_argument("--wine-handles",
                        help="bench/WineHandles.cpp built for Windows (with --windows-player)")
    parser.add_argument("--services", required=True, help="the loopback-services program")
    parser.add_argument("--station-ports", required=True,
                        help="the build's station-ports file: the 96 and 128 kbps ports")
    parser.add_argument("--minutes", type=int, default=60,
                        help="minutes to play in each setting (default 60)")
    parser.add_argument("--servers", default=",".join(SERVERS),
                        help=f"the sound servers, of {','.join(SERVERS)} (default both)")
    parser.add_argument("--bitrates", default=",".join(map(str, BITRATES)),
                        help="the qualities, of 128,96 (default both, 128 first)")
    args = parser.parse_args()
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    if bool(args.player) == bool(args.windows_player):
        parser.error("give --player or --windows-player")
    if args.windows_player and not args.wine_handles:
        parser.error("--windows-player needs --wine-handles")
    servers = args.servers.split(",")
    bitrates = args.bitrates.split(",")
    if not servers or not set(servers) <= set(SERVERS):
        parser.error(f"--servers takes names from {','.join(SERVERS)}")
    if not bitrates or not set(bitrates) <= set(map(str, BITRATES)):
        parser.error("--bitrates takes 128, 96 or both")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    status = 0
    summaries = {}
    for server in servers:
        for bitrate in map(int, bitrates):
            soak = Soak(args, server, bitrate)
            if run_and_print(soak, f"soak ({soak.setting})") != 0:
                status = 1
            else:
                summaries[soak.setting] = soak.summary
            print(flush=True)
    if len(summaries) > 1:
        print(summary_table(summaries))
    return status


if __name__ == "__main__":
    sys.exit(main())
