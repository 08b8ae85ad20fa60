#!/usr/bin/env python3
"""The whole player playing for an hour from a loopback Icecast station whose title changes every
2 s and which drops the player's connection every 5 minutes: its memory, open descriptors,
threads, CPU and wake-ups, minute by minute. With --windows-player, the Windows player under Wine
instead, with its handles and threads as Windows counts them, and Wine's own share apart.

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
from processes import START_BOUND, BenchError, alive, log
from recorder import Monitor
from report import spread
from resource_use import WINE, by_thread, peak_rss_mb, thread_stats
from run import Bench
from stage import run_and_print
from station import FAR_HOST, MOUNT, station_port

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


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError(f"no {key} for process {pid}")


class Soak(Bench):
    def __init__(self, args):
        super().__init__(args)
        self.titles_sent = 0
        self.stop_titles = threading.Event()
        self.windows = bool(args.windows_player)
        self.host = WINDOWS_HOST if self.windows else HOST
        self.name = "DErezoZave on Wine" if self.windows else "DErezoZave"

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
        log(f"setting up in {self.dir}")
        self.start_services(self.host, far=False)
        self.start_display()
        self.start_session_bus()
        if self.windows:
            self.start_wine()
        # Attached before the player plays and for the whole soak: a null sink with no recorder
        # renders ahead, and a recorder attached late first hears that.
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        time.sleep(max(0.0, self.live_since + 5 - time.monotonic()))
        if self.windows:
            player = self.processes.start("player", ["wine", self.args.windows_player],
                                          self.wine_env)
        else:
            player = self.processes.start("player", [self.args.player], self.env)
        titles = threading.Thread(target=self.change_titles, name="titles")
        try:
            self.window_of(player, self.name)
            self.keyboard.press("Tab")
            first = {}
            self.click(lambda: self.keyboard.press("Return"), self.host, first)
            click = first["click"]
            log(f"playing after {click:.3f} s")
            titles.start()
            began = time.monotonic()
            samples = [self.sample(player.pid)]
            self.monitor.count(True)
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
                    # The recording's own minute, which it may hand over a little later.
                    "audible": self.monitor.lap(),
                }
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
                    f"{row['audible'] * 100:.0f} %" + (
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
        return report(minutes, recoveries, click, peak, self.titles_sent, self.windows)


def report(minutes, recoveries, click, peak, titles, windows=False):
    lines = []
    out = lines.append
    what = "The Windows player under Wine" if windows else "The player"
    out(f"{what} for {len(minutes)} minutes from a loopback Icecast station (128 kbps MP3 "
        f"tone), the title changed every {TITLE_INTERVAL} s ({titles} changes), every listener's "
        f"connection dropped every {DROP_INTERVAL // 60} minutes; {os.cpu_count()} cores, load "
        f"average {os.getloadavg()[0]:.1f} at the end. First sound {click * 1000:.0f} ms after "
        "the click.")
    out("")
    out("Audible is the share of the minute with the tone on the sink, in 10 ms blocks of the "
        "recording; a drop costs it nothing when the player reconnects before its buffer runs "
        "dry.")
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
        "wake-ups per second | audible, % |" + "".join(f" {title} |" for _, title, _ in extra))
    out("|---|---|---|---|---|---|---|---|" + "---|" * len(extra))
    for row in minutes:
        out(f"| {row['minute']} | {row['rss']:.2f} | {row['anon']:.2f} | {row['fds']} | "
            f"{row['threads']} | {row['cpu']:.3f} | {row['wakeups']:.1f} | "
            f"{row['audible'] * 100:.1f} |"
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
    if windows:
        names = {name for r in minutes for name in r["wine_threads"]}
        mean = {name: [sum(r["wine_threads"].get(name, (0.0, 0.0))[i] for r in minutes)
                       / len(minutes) for i in (0, 1)] for name in names}
        busiest = sorted(mean.items(), key=lambda item: -item[1][0])[:6]
        out("Wine's busiest threads, mean wake-ups per second (CPU ms per minute): " + ", ".join(
            f"{name} {wakes:.1f} ({cpu * 1000:.0f} ms)" for name, (wakes, cpu) in busiest) + ".")
    quiet = [r["minute"] for r in minutes if r["audible"] < 1]
    out("Audible: " + spread([r["audible"] * 100 for r in minutes], 1) + " % per minute; "
        + (f"{len(quiet)} minutes short of 100 % ({', '.join(map(str, quiet))})." if quiet
           else f"all {len(minutes)} minutes 100 %."))
    if recoveries:
        ways = sorted({how for how, _ in recoveries})
        out(f"Connections dropped: {len(recoveries)}; the player was back " + "; ".join(
            f"{how} {sum(1 for h, _ in recoveries if h == how)} times, "
            f"{spread([a for h, a in recoveries if h == how], 1)} s after the drop"
            for how in ways) + ".")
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
    parser.add_argument("--minutes", type=int, default=60, help="minutes to play (default 60)")
    args = parser.parse_args()
    station.PORT = station_port(args.station_ports)
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    if bool(args.player) == bool(args.windows_player):
        parser.error("give --player or --windows-player")
    if args.windows_player and not args.wine_handles:
        parser.error("--windows-player needs --wine-handles")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Soak(args), "soak")


if __name__ == "__main__":
    sys.exit(main())
