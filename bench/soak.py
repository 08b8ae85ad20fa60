#!/usr/bin/env python3
"""The whole player playing for an hour from a loopback Icecast station whose title changes every
2 s and which drops the player's connection every 5 minutes: its memory, open descriptors,
threads, CPU and wake-ups, minute by minute.

After a drop the soak waits for the player to connect again by itself; if it does not, it
presses the player's button again, as a listener would. bench/soak.sh builds the player and
calls this. Standard library only."""

import argparse
import base64
import os
import signal
import sys
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
import station
from processes import BenchError, alive, log
from recorder import Monitor
from report import spread
from resource_use import by_thread, peak_rss_mb, thread_stats
from run import Bench
from stage import run_and_print
from station import FAR_HOST, MOUNT, station_port

# The station on 127.0.0.2 leaves 127.0.0.1 to the loopback tests, which need the player's port
# there, for the whole hour.
HOST = FAR_HOST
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

    def admin(self, command, **query):
        query["mount"] = MOUNT
        request = urllib.request.Request(
            f"http://{HOST}:{station.PORT}/admin/{command}?{urllib.parse.urlencode(query)}",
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
        return {
            "time": time.monotonic(),
            "rss": status_kb(pid, "VmRSS") / 1024,
            "anon": status_kb(pid, "RssAnon") / 1024,
            "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "threads": status_kb(pid, "Threads"),
            "stats": thread_stats(pid),
        }

    def drop_and_recover(self, player):
        """Cuts every listener's connection, then waits for the player to be back: by itself,
        or else after a press of its button. Returns how and how many seconds after the cut."""
        cut = self.listeners()
        for listener in cut:
            self.admin("killclient", id=listener)
        dropped = time.monotonic()
        deadline = dropped + RECOVERY
        while time.monotonic() < deadline:
            alive(player, "DErezoZave")
            if self.listeners() - cut:
                return "by itself", time.monotonic() - dropped
            time.sleep(0.1)
        self.click(lambda: self.keyboard.press("Return"), HOST, {})
        return "after a click", time.monotonic() - dropped

    def run(self):
        log(f"setting up in {self.dir}")
        self.start_services(HOST, far=False)
        self.start_display()
        self.start_session_bus()
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        time.sleep(max(0.0, self.live_since + 5 - time.monotonic()))
        player = self.processes.start("player", [self.args.player], self.env)
        titles = threading.Thread(target=self.change_titles, name="titles")
        try:
            self.window_of(player, "DErezoZave")
            self.keyboard.press("Tab")
            first = {}
            self.click(lambda: self.keyboard.press("Return"), HOST, first)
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
                alive(player, "DErezoZave")
                now = self.sample(player.pid)
                before = samples[-1]
                seconds = now["time"] - before["time"]
                rates = by_thread(before["stats"], now["stats"], seconds).values()
                minutes.append({
                    "minute": minute,
                    "rss": now["rss"],
                    "anon": now["anon"],
                    "fds": now["fds"],
                    "threads": now["threads"],
                    "cpu": sum(cpu for _, cpu in rates),
                    "wakeups": sum(wakes for wakes, _ in rates),
                    "audible": self.monitor.count(False),
                })
                self.monitor.count(True)
                samples.append(now)
                row = minutes[-1]
                log(f"minute {minute}: RSS {row['rss']:.2f} MB (anonymous "
                    f"{row['anon']:.2f}), {row['fds']} fds, {row['threads']} threads, CPU "
                    f"{row['cpu']:.3f} s, {row['wakeups']:.1f} wake-ups/s, audible "
                    f"{row['audible'] * 100:.0f} %")
            peak = peak_rss_mb(player.pid)
        finally:
            self.stop_titles.set()
            if titles.is_alive():
                titles.join()
            self.processes.stop(player)
        return report(minutes, recoveries, click, peak, self.titles_sent)


def report(minutes, recoveries, click, peak, titles):
    lines = []
    out = lines.append
    out(f"The player for {len(minutes)} minutes from a loopback Icecast station (128 kbps MP3 "
        f"tone), the title changed every {TITLE_INTERVAL} s ({titles} changes), every listener's "
        f"connection dropped every {DROP_INTERVAL // 60} minutes; {os.cpu_count()} cores, load "
        f"average {os.getloadavg()[0]:.1f} at the end. First sound {click * 1000:.0f} ms after "
        "the click.")
    out("")
    out("Audible is the share of the minute with the tone on the sink; a drop costs it nothing "
        "when the player reconnects before its buffer runs dry.")
    out("")
    out("| minute | RSS, MB | anonymous RSS, MB | open descriptors | threads | CPU s | "
        "wake-ups per second | audible, % |")
    out("|---|---|---|---|---|---|---|---|")
    for row in minutes:
        out(f"| {row['minute']} | {row['rss']:.2f} | {row['anon']:.2f} | {row['fds']} | "
            f"{row['threads']} | {row['cpu']:.3f} | {row['wakeups']:.1f} | "
            f"{row['audible'] * 100:.0f} |")
    out("")
    first, later = minutes[0], minutes[1:] or minutes[:1]
    out(f"RSS after the first minute: {first['rss']:.2f} MB, at the end {minutes[-1]['rss']:.2f}"
        f" MB, highest {max(r['rss'] for r in later):.2f} MB: grown by "
        f"{minutes[-1]['rss'] - first['rss']:+.2f} MB (target ≤ +0.5); anonymous RSS grown by "
        f"{minutes[-1]['anon'] - first['anon']:+.2f} MB. Peak RSS (VmHWM) {peak:.1f} MB.")
    for key, title in (("fds", "Open descriptors"), ("threads", "Threads")):
        values = [r[key] for r in later]
        out(f"{title} after the first minute: {min(values)}–{max(values)} (first minute "
            f"{first[key]}).")
    out("CPU s per minute: " + spread([r["cpu"] for r in minutes], 3) + "; wake-ups per "
        "second: " + spread([r["wakeups"] for r in minutes], 1) + ", median (min–max).")
    if recoveries:
        ways = sorted({how for how, _ in recoveries})
        out(f"Connections dropped: {len(recoveries)}; the player was back " + "; ".join(
            f"{how} {sum(1 for h, _ in recoveries if h == how)} times, "
            f"{spread([a for h, a in recoveries if h == how], 1)} s after the drop"
            for how in ways) + ".")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--player", required=True,
                        help=f"the DErezoZave program built for {HOST}")
    parser.add_argument("--services", required=True, help="the loopback-services program")
    parser.add_argument("--station-ports", required=True,
                        help="the build's station-ports file: the 96 and 128 kbps ports")
    parser.add_argument("--minutes", type=int, default=60, help="minutes to play (default 60)")
    args = parser.parse_args()
    station.PORT = station_port(args.station_ports)
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Soak(args), "soak")


if __name__ == "__main__":
    sys.exit(main())
