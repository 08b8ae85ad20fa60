"""What a player costs while it plays and while it idles: CPU, wake-ups by thread and peak
memory, from /proc."""

import os
import time

from processes import BenchError
from stage import Stage

PLAY_SECONDS = 30
IDLE_SECONDS = 5
# The start of the names of threads that are Wine's own, not the program's (bench/wine.py).
WINE = "wine: "


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rpartition(")")[2].split()
    # utime and stime, the 14th and 15th fields, cover all threads of the process.
    return int(fields[11]) + int(fields[12])


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024 / 1e6
    raise BenchError(f"no VmHWM for process {pid}")


def thread_stats(pid):
    """Each live thread's name, voluntary context switches and processor time, by thread id. A
    thread switches voluntarily each time it waits, so each switch is one wake-up to come. The
    processor time is the scheduler's own, in nanoseconds, where the process's ticks count only
    hundredths of a second: a difference of 0.03 s a minute is a tick and a half in 30 s."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                name = comm.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                nanoseconds = int(schedstat.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        threads[tid] = (name, int(line.split()[1]), nanoseconds)
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return threads


def by_thread(before, after, seconds):
    """Wake-ups per second and processor seconds per minute by thread name, between two
    thread_stats() of one process. A thread that ended in between is not counted: the kernel
    keeps no count of it per thread."""
    rates = {}
    for tid, (name, switches, nanoseconds) in after.items():
        _, switches_before, nanoseconds_before = before.get(tid, (name, 0, 0))
        wakes, cpu = rates.get(name, (0.0, 0.0))
        rates[name] = (wakes + (switches - switches_before) / seconds,
                       cpu + (nanoseconds - nanoseconds_before) / 1e9 * 60 / seconds)
    return rates


class ResourceUse(Stage):
    """A player's cost, measured on the stage over its playing and its idling."""

    def playback(self, pid, result, stats=thread_stats):
        """Measures the 30 s after the first sound. The wake-ups and CPU are those of the
        threads `stats` names, less those it names "wine: ...", which are counted apart."""
        self.monitor.count(True)
        before, began = stats(pid), time.monotonic()
        time.sleep(PLAY_SECONDS)
        after, ended = stats(pid), time.monotonic()
        result["audible"] = self.monitor.count(False)
        result["threads"] = by_thread(before, after, ended - began)
        for key, counted in (("", lambda name: not name.startswith(WINE)),
                             ("wine_", lambda name: name.startswith(WINE))):
            rates = [rate for name, rate in result["threads"].items() if counted(name)]
            if rates or not key:
                result[key + "wakeups"] = sum(wakes for wakes, _ in rates)
                result[key + "cpu"] = sum(cpu for _, cpu in rates)
        result["rss"] = peak_rss_mb(pid)

    def idle(self, pid, result):
        start, before, began = cpu_ticks(pid), thread_stats(pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        result["idle"] = cpu_ticks(pid) - start
        result["idle_wakeups"] = sum(wakes for wakes, _ in by_thread(
            before, thread_stats(pid), time.monotonic() - began).values())
