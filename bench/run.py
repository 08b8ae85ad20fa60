#!/usr/bin/env python3
"""Click-to-sound, CPU, wake-ups and memory of our engine and our player, side by side with mpv,
GStreamer and Goodvibes, on a loopback Icecast station playing into a private PulseAudio null
sink; then click-to-sound once more through a proxy that adds a long link's round trip; then the
engine and the player once more on PipeWire's sound server.

bench/run.sh builds the programs and calls this; it prints the table. Standard library only."""

import argparse
import array
import ctypes
import http.client
import json
import os
import queue
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

# The bench's own modules, imported without leaving compiled copies in the work tree.
sys.dont_write_bytecode = True
from latency import LatencyProxy
from sessionbus import BusError, SessionBus
from windows import MapWatch

RATE = 44100
CHANNELS = 2
# The player's 128 kbps port, read from the build (--station-ports); its address once built with
# DIZOD_STREAM_HOST=127.0.0.1.
PORT = None
HOST = "127.0.0.1"
MOUNT = "/live.mp3"
PLAYLIST = "/listen.pls"
# The far way to the station: a proxy on FAR_HOST, at the player's port, adds RTT seconds of
# round trip and relays to Icecast's second socket on RELAY_HOST, whose playlist names FAR_HOST,
# so that the playlist and the stream both cross the long link. A second build of the player
# has FAR_HOST as its station.
FAR_HOST = "127.0.0.2"
RELAY_HOST = "127.0.0.3"
RTT = 0.1
ROUTES = ("near", "far")
# Icecast's own default, what listeners of a real station get.
BURST_BYTES = 65535
# Icecast hands a new listener its first bytes only at the next block from its source, here every
# 0.35 s: a request that comes a little sooner may be answered a whole block sooner, or not at all
# sooner. Each click waits a random part of this first, so that no player keeps one phase to the
# blocks from round to round (a run follows the last one's sound at fixed delays).
BLOCK_PHASE = 0.5
TONE_HZ = 660
# ffmpeg's sine peaks at 1/8 of full scale (4096); silence is 0.
LOUD = 1000
PLAY_SECONDS = 30
IDLE_SECONDS = 5
START_BOUND = 20
# PulseAudio's start, then Icecast's and its live mount's, each bounded by loopback-services.
SERVICES_BOUND = 60
SOUND_BOUND = 15
# Loopback tests of the player may hold the port for a while.
PORT_WAIT = 120

PLAYERS = ["engine", "player", "mpv", "gst", "goodvibes"]
# Not measured unless asked for: the engine on SDL's PulseAudio backend, to compare outputs.
EXTRA_PLAYERS = ["engine-sdl"]
TITLES = {
    "engine": "engine driver",
    "engine-sdl": "engine driver on SDL",
    "player": "DErezoZave",
    "mpv": "mpv",
    "gst": "GStreamer playbin",
    "goodvibes": "Goodvibes",
}
PEERS = ["mpv", "gst", "goodvibes"]
OURS = ["engine", "player"]
# Ours remember the stream address each playlist named, in the cache folder; every run after the
# warm-up round finds it there. Each round also runs them with nothing remembered, and with an
# address the playlist no longer names (the station moved its stream to another mount).
MEMORY_VARIANTS = {"none": "nothing remembered", "changed": "playlist changed"}
ADDRESS_FILE = ("DErezoZave", "stream-addresses")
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
GOODVIBES = ("io.gitlab.Goodvibes", "/io/gitlab/Goodvibes", "io.gitlab.Goodvibes.Player")


def host_of(route):
    return FAR_HOST if route == "far" else HOST


def url(route, path):
    return f"http://{host_of(route)}:{PORT}{path}"


class BenchError(Exception):
    pass


def log(text):
    print(text, file=sys.stderr, flush=True)


class Processes:
    """Every process the bench starts; each is ended, newest first, however the bench ends."""

    def __init__(self, logdir):
        self.logdir = logdir
        self.running = []

    def start(self, name, argv, env, **options):
        logfile = open(os.path.join(self.logdir, name + ".log"), "ab")
        try:
            process = subprocess.Popen(
                argv, env=env, stdin=options.pop("stdin", subprocess.DEVNULL),
                stdout=options.pop("stdout", logfile), stderr=logfile, **options)
        except OSError as error:
            raise BenchError(f"cannot start {argv[0]}: {error}") from error
        finally:
            logfile.close()
        self.running.append(process)
        return process

    def stop(self, process, sig=signal.SIGTERM, bound=5):
        if process.poll() is None:
            process.send_signal(sig)
            try:
                process.wait(bound)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self):
        for process in reversed(list(self.running)):
            self.stop(process)


def wait_for(what, check, bound=START_BOUND, interval=0.05):
    deadline = time.monotonic() + bound
    while not check():
        if time.monotonic() >= deadline:
            raise BenchError(f"{what} did not happen within {bound} s")
        time.sleep(interval)


def alive(process, name):
    if process.poll() is not None:
        raise BenchError(f"{name} ended with status {process.returncode}")
    return True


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


def port_free(port, host=HOST):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        # Connections of an earlier run waiting out TIME_WAIT do not keep a server away.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((host, port))
        except OSError:
            return False
    return True


def station_answer(host):
    """Seconds from asking for the playlist to the mount's first audio byte, as a client that
    reads nothing more sees it: the station's own share of a click-to-sound. Icecast hands out
    audio as blocks come from its source, so this varies by tens of milliseconds from one
    moment to the next; asked beside a player's own request, it takes the same blocks."""
    asked = time.monotonic()
    for path in (PLAYLIST, MOUNT):
        connection = http.client.HTTPConnection(host, PORT, timeout=SOUND_BOUND)
        try:
            connection.request("GET", path, headers={"Icy-MetaData": "1"})
            answer = connection.getresponse()
            if answer.status != 200 or not answer.read(1):
                raise BenchError(f"the station answered {path} with status {answer.status}")
        finally:
            connection.close()
    return time.monotonic() - asked


class Monitor:
    """parec on the null sink's monitor. Each chunk is timestamped as it arrives; the first loud
    frame's time is the chunk's time less the frames that follow it in the chunk.

    A recorder asking for a short latency makes the null sink render in blocks that short, and so
    makes every player feed it more often: timing a click needs that, a fair CPU figure must not
    have it. So a recorder with the server's default latency runs for the whole bench, and one
    with a 10 ms latency runs only from before each click (delivering, so its start-up is never
    measured) until the first sound."""

    def __init__(self, processes, env, sink, name, latency_ms=None):
        self.processes = processes
        self.process = processes.start(
            name,
            ["parec", "--raw", f"--device={sink}.monitor", "--format=s16le",
             f"--rate={RATE}", f"--channels={CHANNELS}"]
            + ([f"--latency-msec={latency_ms}"] if latency_ms else []),
            env, stdout=subprocess.PIPE)
        self.changed = threading.Condition()
        self.delivered = False
        self.last_loud = 0.0
        self.armed_at = None
        self.first_sound = None
        self.counting = False
        self.loud_frames = 0
        self.counted_frames = 0
        self.thread = threading.Thread(target=self._read, name=name)
        self.thread.start()
        try:
            wait_for("the recording of the sink's monitor",
                     lambda: alive(self.process, "parec") and self.delivered)
        except BenchError:
            self.close()
            raise

    def _read(self):
        source = self.process.stdout.fileno()
        pending = b""
        while True:
            data = os.read(source, 16384)
            now = time.monotonic()
            if not data:
                return
            data = pending + data
            whole = len(data) - len(data) % (2 * CHANNELS)
            pending = data[whole:]
            samples = array.array("h")
            samples.frombytes(data[:whole])
            frames = len(samples) // CHANNELS
            loud = frames > 0 and max(max(samples), -min(samples)) >= LOUD
            with self.changed:
                self.delivered = True
                if self.counting:
                    self.counted_frames += frames
                    self.loud_frames += frames if loud else 0
                if loud:
                    self.last_loud = now
                    if self.armed_at is not None and self.first_sound is None:
                        first = next(i for i, s in enumerate(samples) if abs(s) >= LOUD)
                        self.first_sound = now - (frames - first // CHANNELS) / RATE
                self.changed.notify_all()

    def close(self):
        self.processes.stop(self.process)
        self.thread.join(START_BOUND)

    def wait_silence(self, quiet=0.3, bound=10):
        wait_for("silence on the sink", lambda: alive(self.process, "parec")
                 and time.monotonic() - self.last_loud >= quiet, bound)

    def arm(self):
        with self.changed:
            self.armed_at = time.monotonic()
            self.first_sound = None

    def first_sound_after(self, asked, bound=SOUND_BOUND):
        """Seconds from `asked` to the first loud frame, or None when none came within bound."""
        deadline = time.monotonic() + bound
        with self.changed:
            while self.first_sound is None:
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    self.armed_at = None
                    return None
                self.changed.wait(left)
            self.armed_at = None
            return self.first_sound - asked

    def count(self, on):
        with self.changed:
            self.counting = on
            if on:
                self.loud_frames = self.counted_frames = 0
            return self.loud_frames / self.counted_frames if self.counted_frames else 0.0


class Keyboard:
    """Key presses through X's XTEST extension, as xdotool makes them, but sent from this process
    so that the moment the X server has taken the press is known to the millisecond."""

    def __init__(self, display):
        try:
            self.x11 = ctypes.CDLL("libX11.so.6")
            self.xtest = ctypes.CDLL("libXtst.so.6")
        except OSError as error:
            raise BenchError(f"cannot load the X libraries: {error}") from error
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise BenchError(f"cannot open the X display {display}")

    def press(self, name):
        """Presses and releases a key; returns the moment the press had reached the server."""
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if code == 0:
            raise BenchError(f"the X display has no key {name}")
        self.xtest.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.x11.XSync(self.display, 0)
        pressed = time.monotonic()
        self.xtest.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)
        return pressed

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Lines:
    """A child's standard output, read line by line on a thread, taken with a bound. The thread
    ends with the child's output; join() after the child has ended."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.thread = threading.Thread(target=self._read, args=(stream,), name="lines")
        self.thread.start()

    def join(self):
        self.thread.join(START_BOUND)

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.decode(errors="replace").strip())
        self.lines.put(None)

    def take(self, what, bound):
        try:
            line = self.lines.get(timeout=bound)
        except queue.Empty:
            raise BenchError(f"no answer to {what} within {bound} s") from None
        if line is None:
            raise BenchError(f"the program ended before answering {what}")
        if line.startswith("error"):
            raise BenchError(f"{what}: {line}")
        return line


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="dizod-bench-")
        self.processes = Processes(self.dir)
        self.monitor = None
        self.env = {}
        self.keyboard = None
        self.live_since = 0.0
        self.bus = None
        self.proxy = None
        self.sink = None
        self.admin_password = None
        self.starts = 0

    # ---- set-up -------------------------------------------------------------------------

    def start_services(self, host=HOST, far=True):
        """The private PulseAudio null sink, and Icecast on host:PORT, its live mount fed by
        ffmpeg, and the playlist, from loopback-services; with `far`, the far way to it too."""
        listen = (host, RELAY_HOST) if far else (host,)
        hosts = listen + ((FAR_HOST,) if far else ())
        def free():
            return all(port_free(PORT, address) for address in hosts)

        if not free():
            log(f"port {PORT} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {PORT} on {', '.join(hosts)} (the player's 128 kbps address) to be "
                     "free", free, PORT_WAIT, 0.5)
        argv = [self.args.services, "--pulse", "--icecast", "--host", host, "--port", str(PORT),
                "--name", "Bench tone", "--frequency", str(TONE_HZ), "--burst", str(BURST_BYTES),
                "--clients", "20", "--log-level", "2"]
        if far:
            argv += ["--relay", f"{RELAY_HOST}={url('far', MOUNT)}"]
        facts = self.services("loopback-services", argv)
        self.live_since = time.monotonic()
        self.sink = facts["pulse-sink"]
        self.admin_password = facts["admin-password"]
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, PULSE_SERVER=facts["pulse-server"],
                        XDG_RUNTIME_DIR=facts["runtime-dir"], HOME=home, no_proxy="127.0.0.1",
                        NO_PROXY="127.0.0.1", XDG_CACHE_HOME=os.path.join(home, ".cache"))
        if far:
            self.proxy = LatencyProxy((FAR_HOST, PORT), (RELAY_HOST, PORT), RTT)
            with urllib.request.urlopen(url("far", PLAYLIST), timeout=5) as answer:
                if url("far", MOUNT) not in answer.read().decode():
                    raise BenchError("Icecast's second socket does not serve the far playlist")

    def services(self, name, argv):
        """Starts loopback-services and returns the facts it hands over."""
        # It ends with its standard input, so also when the bench is killed.
        services = self.processes.start(name, argv, os.environ, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)
        lines = Lines(services.stdout)
        facts = {}
        deadline = time.monotonic() + SERVICES_BOUND
        while (line := lines.take("the loopback services' start",
                                  max(0.0, deadline - time.monotonic()))) != "ready":
            name, _, value = line.partition(" ")
            facts[name] = value
        return facts

    def switch_to_pipewire(self):
        """PipeWire, WirePlumber and pipewire-pulse with their null sink take PulseAudio's place
        for the players and the monitor."""
        facts = self.services("loopback-services-pipewire", [self.args.services, "--pipewire"])
        self.monitor.close()
        self.sink = facts["pulse-sink"]
        self.env = dict(self.env, PULSE_SERVER=facts["pulse-server"],
                        XDG_RUNTIME_DIR=facts["runtime-dir"])
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec-pipewire")

    def start_display(self):
        read_end, write_end = os.pipe()
        server = self.processes.start(
            "xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp", "-noreset"], self.env, pass_fds=(write_end,))
        os.close(write_end)
        # Xvfb writes the number, then a newline, and ends itself if the pipe is gone by then.
        deadline = time.monotonic() + START_BOUND
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        number = number.decode().strip()
        if not number:
            alive(server, "Xvfb")
            raise BenchError(f"Xvfb named no display within {START_BOUND} s")
        self.env["DISPLAY"] = ":" + number
        manager = self.processes.start("openbox", ["openbox", "--sm-disable"], self.env)

        def managed():
            alive(manager, "openbox")
            check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, timeout=5)
            return b"window id" in check.stdout

        wait_for("openbox", managed)
        self.keyboard = Keyboard(self.env["DISPLAY"])

    def start_session_bus(self):
        """A private session bus for every player, as on a desktop. It activates no services, so
        nothing but the players themselves (no accessibility bus) runs beside them."""
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(f"""<busconfig><type>session</type><listen>unix:path={self.dir}/bus</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
""")
        daemon = self.processes.start(
            "dbus-daemon", ["dbus-daemon", "--nofork", f"--config-file={config}",
                            "--print-address=1"], self.env, stdout=subprocess.PIPE)
        address = Lines(daemon.stdout).take("the session bus's address", START_BOUND)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.bus = SessionBus(address)
        # Goodvibes has the station in its list, as our player has it built in.
        stations = os.path.join(self.env["HOME"], ".local", "share", "goodvibes")
        os.makedirs(stations)
        with open(os.path.join(stations, "stations.xml"), "w") as f:
            f.write("<Stations>\n" + "".join(
                f"  <Station>\n    <uri>{url(route, PLAYLIST)}</uri>\n"
                f"    <name>Bench tone ({route})</name>\n  </Station>\n"
                for route in ROUTES) + "</Stations>\n")

    # ---- one run of each player ---------------------------------------------------------

    def playback(self, pid, result):
        """Measures the 30 s after the first sound."""
        self.monitor.count(True)
        before, began = thread_stats(pid), time.monotonic()
        time.sleep(PLAY_SECONDS)
        after, ended = thread_stats(pid), time.monotonic()
        result["audible"] = self.monitor.count(False)
        result["threads"] = by_thread(before, after, ended - began)
        result["wakeups"] = sum(wakes for wakes, _ in result["threads"].values())
        result["cpu"] = sum(cpu for _, cpu in result["threads"].values())
        result["rss"] = peak_rss_mb(pid)

    def idle(self, pid, result):
        start, before, began = cpu_ticks(pid), thread_stats(pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        result["idle"] = cpu_ticks(pid) - start
        result["idle_wakeups"] = sum(wakes for wakes, _ in by_thread(
            before, thread_stats(pid), time.monotonic() - began).values())

    def click(self, ask, host, result):
        """Asks for playback through `ask` (which returns the moment it asked); puts the seconds
        to the first sound in result["click"], and in result["station"] those of the station
        alone, asked at the same moment."""
        self.monitor.wait_silence()
        time.sleep(random.uniform(0, BLOCK_PHASE))
        precise = Monitor(self.processes, self.env, self.sink, "parec-click", latency_ms=10)
        station = {}

        def probe():
            try:
                station["answer"] = station_answer(host)
            except (BenchError, OSError) as error:
                log(f"  the station alone: {error}")

        prober = threading.Thread(target=probe, name="station")
        try:
            precise.arm()
            prober.start()
            asked = ask()
            click = precise.first_sound_after(asked)
        finally:
            precise.close()
            if prober.ident is not None:
                prober.join(SOUND_BOUND)
        if click is None:
            raise BenchError(f"no sound within {SOUND_BOUND} s of asking")
        result["click"] = click
        if "answer" in station:
            result["station"] = station["answer"]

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
        try:
            self.window_of(player, "DErezoZave")
            result = {}
            if full:
                self.idle(player.pid, result)
            self.keyboard.press("Tab")
            self.click(lambda: self.keyboard.press("Return"), host_of(route), result)
            if full:
                self.playback(player.pid, result)
            return result
        finally:
            self.processes.stop(player)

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

    # ---- the whole bench ----------------------------------------------------------------

    def run(self):
        log(f"setting up in {self.dir}")
        self.start_services()
        self.start_display()
        self.start_session_bus()
        self.monitor = Monitor(self.processes, self.env, self.sink, "parec")
        subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env, capture_output=True,
                       timeout=60)
        # The burst needs its 64 KiB of audio queued: 4 s at 128 kbps.
        time.sleep(max(0.0, self.live_since + 5 - time.monotonic()))
        players = [p for p in PLAYERS + EXTRA_PLAYERS if p in self.args.players]
        runners = {"engine": self.run_engine, "player": self.run_player, "mpv": self.run_mpv,
                   "engine-sdl": lambda full, route: self.run_engine(full, route, sdl=True),
                   "gst": self.run_gst, "goodvibes": self.run_goodvibes}
        results = {route: {p: [] for p in players} for route in ROUTES}
        results["start"] = {}
        failures = {p: [] for p in players + STARTERS}
        load = [os.getloadavg()[0]]
        for round_number in range(self.args.runs + 1):
            full = round_number > 0
            label = f"round {round_number}" if full else "warm-up round (not counted)"
            for route in ROUTES:
                for name in players:
                    # The far pass times the click only.
                    self.attempt(full, f"{label}: {TITLES[name]} ({route})", route,
                                 results[route].setdefault(name, []), failures[name],
                                 lambda: runners[name](full and route == "near", route))
                    for variant in MEMORY_VARIANTS if full and name in OURS else ():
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

    def remember(self, variant, route):
        """What ours find in the cache at their next start for the route's playlist: nothing, or
        a mount it no longer names. The other route's entry stays as the last run left it."""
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


    def close(self):
        if self.keyboard is not None:
            self.keyboard.close()
        if self.monitor is not None:
            self.monitor.close()
        if self.bus is not None:
            self.bus.close()
        if self.proxy is not None:
            self.proxy.close()
        self.processes.stop_all()


# ---- the table ------------------------------------------------------------------------------

def figures(results, key, scale=1.0):
    return [r[key] * scale for r in results if r is not None and key in r]


def spread(values, digits):
    if not values:
        return "—"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def paired(ours, other, key, combine):
    """combine(ours, other) for each round where both have the figure."""
    return [combine(a[key], b[key]) for a, b in zip(ours, other)
            if a is not None and b is not None and key in a and key in b]


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def best_peer(results, peers):
    """Per round, the peer with the shortest click-to-sound, as a result of its own."""
    best = []
    for runs in zip(*(results[p] for p in peers)):
        clicks = [r["click"] for r in runs if r is not None]
        best.append({"click": min(clicks)} if clicks else None)
    return best


def after_first_byte(results):
    return [(r["click"] - r["station"]) * 1000 for r in results
            if r is not None and "station" in r]


def report(players, results, failures, load, runs, pipewire):
    lines = []
    out = lines.append
    near, far = results["near"], results["far"]
    peers = [p for p in PEERS if p in players]
    ours = [p for p in OURS if p in players]
    out(f"Loopback Icecast, 128 kbps MP3 tone, burst {BURST_BYTES} bytes; {runs} rounds "
        f"interleaved ({', '.join(TITLES[p] for p in players)}; each once directly, then once "
        f"through a {RTT * 1000:.0f} ms round trip), after a warm-up round; {os.cpu_count()} "
        f"cores, load average {min(load):.1f}–{max(load):.1f} during the run.")
    out("Median (min–max). Click-to-sound ends at the first audible sample on the sink's monitor "
        "and starts at: the engine driver's BASS_StreamCreateURL call; the Return key press on "
        "DErezoZave's focused 128 kbps button; mpv's `loadfile` command to the running, idle "
        "mpv; the start of gst-launch-1.0, which cannot be asked once running, given the mount "
        "itself, as it cannot read the playlist (one request fewer); the D-Bus call "
        "Play to the running Goodvibes, its window open, the station in its list. Every player "
        "has a private session bus. CPU per minute (the scheduler's time of all threads), "
        "wake-ups (their voluntary context switches) and peak RSS (VmHWM) are taken over the "
        "30 s after the first sound.")
    out("")
    out("| | " + " | ".join(TITLES[p] for p in players) + " | target |")
    out("|---" * (len(players) + 2) + "|")
    rows = [
        ("click-to-sound, ms", "click", 1000, 0, "—"),
        ("CPU s per minute played", "cpu", 1, 3, "≤ 0.25 (player)"),
        ("wake-ups per second played", "wakeups", 1, 1, "≤ 10 (player)"),
        ("peak RSS, MB", "rss", 1, 1, "≤ 20 (engine), ≤ 46 (player)"),
        ("share of the 30 s audible", "audible", 100, 1, "100 %"),
    ]
    for title, key, scale, digits, target in rows:
        out(f"| {title} | " + " | ".join(spread(figures(near[p], key, scale), digits)
                                        for p in players) + f" | {target} |")
        if key == "click":
            out("| … after the station's first audio byte, ms | " + " | ".join(
                spread(after_first_byte(near[p]), 0) for p in players)
                + " | ≤ 20 (engine, player) |")
    idle_titles = {"engine": "after free", "engine-sdl": "after free",
                   "player": "before a click", "mpv": "after stop",
                   "goodvibes": "before a click"}
    for title, key, digits, target in (("CPU ticks in 5 s idle", "idle", 0, "0"),
                                       ("wake-ups per second idle", "idle_wakeups", 1, "—")):
        out(f"| {title} | " + " | ".join(
            f"{spread(figures(near[p], key), digits)} {idle_titles[p]}"
            if p in idle_titles else "—" for p in players) + f" | {target} |")
    out(f"| click-to-sound through a {RTT * 1000:.0f} ms round trip, ms | " + " | ".join(
        spread(figures(far[p], "click", 1000), 0) for p in players)
        + " | best peer − 100 (engine, player) |")
    out("| … after the station's first audio byte, ms | " + " | ".join(
        spread(after_first_byte(far[p]), 0) for p in players) + " | — |")
    out("")
    if any(pipewire.values()):
        runs_on_pipewire = max(len(r) for r in pipewire.values())
        out(f"On PipeWire (pipewire, WirePlumber and pipewire-pulse, a null sink), "
            f"{runs_on_pipewire} rounds after those above, directly: "
            + "; ".join(f"{TITLES[p]}: after the station's first audio byte "
                        f"{spread(after_first_byte(pipewire[p]), 0)} ms, wake-ups per second "
                        f"played {spread(figures(pipewire[p], 'wakeups'), 1)}, CPU s per minute "
                        f"{spread(figures(pipewire[p], 'cpu'), 3)}, audible "
                        f"{spread(figures(pipewire[p], 'audible', 100), 1)} %"
                        for p in pipewire) + ".")
        out("")
    for route, title in (("near", "directly"), ("far", f"through the {RTT * 1000:.0f} ms round "
                                                         "trip")):
        alone = [r["station"] * 1000 for p in players for r in results[route][p]
                 if r is not None and "station" in r]
        out(f"The station alone {title} (the playlist, then the mount up to its first audio "
            f"byte, asked beside each click), ms: {spread(alone, 0)}.")
    if "engine" in players:
        for route, title in (("near", ""), ("far", f" through the {RTT * 1000:.0f} ms round "
                                                   "trip")):
            engine = [r for r in results[route]["engine"] if r is not None and "station" in r]
            parts = [
                ("the station", [r["station"] for r in engine]),
                ("identification (the create call less the station)",
                 [r["create"] - r["station"] for r in engine]),
                ("buffering wait", [r["buffering"] for r in engine]),
                ("output to sink", [r["output"] for r in engine]),
            ]
            out(f"Engine click-to-sound in parts{title}, ms: " + ", ".join(
                f"{part} {spread([v * 1000 for v in values], 0)}" for part, values in parts)
                + ".")
        engine = near["engine"]
        out("Buffer at the first poll after the create call, bytes held of the capacity: "
            f"{spread(figures(engine, 'held'), 0)} of {spread(figures(engine, 'capacity'), 0)}; "
            "play starts above 75 %.")
    if "engine" in players and "player" in players:
        out("DErezoZave less the engine driver, CPU s per minute, round by round: "
            f"{spread(paired(near['player'], near['engine'], 'cpu', lambda a, b: a - b), 3)} "
            "(target ≤ 0.03).")
    if peers:
        best = best_peer(far, peers)
        for name in ours:
            title = TITLES[name][0].upper() + TITLES[name][1:]
            out(f"{title} less the best peer through the {RTT * 1000:.0f} ms round trip, "
                "ms, round by round: "
                f"{spread(paired(far[name], best, 'click', lambda a, b: (a - b) * 1000), 0)} "
                f"(target ≤ −{RTT * 1000:.0f}).")
    out("")
    out("Wake-ups per second and CPU ms per minute played, by thread name (median over the "
        "rounds; threads of one name added up; under 0.1 wake-ups and 1 ms left out):")
    out("")
    for name in players:
        runs = [r["threads"] for r in near[name] if r is not None and "threads" in r]
        threads = {thread for run in runs for thread in run}
        rates = {thread: (statistics.median(run.get(thread, (0.0, 0.0))[0] for run in runs),
                          statistics.median(run.get(thread, (0.0, 0.0))[1] for run in runs))
                 for thread in threads}
        shown = sorted(((wakes, cpu, thread) for thread, (wakes, cpu) in rates.items()
                        if wakes >= 0.1 or cpu >= 0.001), reverse=True)
        out(f"- {TITLES[name]}: " + (", ".join(f"{thread} {wakes:.1f} ({cpu * 1000:.0f} ms)"
                                               for wakes, cpu, thread in shown) or "—"))
    out("")
    out("Ours ÷ peer, pair by pair within each round, median (min–max):")
    out("")
    out("| | click-to-sound | CPU per minute | wake-ups per second | peak RSS | click-to-sound "
        f"through {RTT * 1000:.0f} ms |")
    out("|---|---|---|---|---|---|")
    for name in ours:
        for peer in peers:
            out(f"| {TITLES[name]} ÷ {TITLES[peer]} | " + " | ".join(
                spread(paired(near[name], near[peer], key, ratio), 2)
                for key in ("click", "cpu", "wakeups", "rss"))
                + f" | {spread(paired(far[name], far[peer], 'click', ratio), 2)} |")
    memory_table(out, results, ours, peers)
    start_table(out, results["start"], [p for p in STARTERS if p in players])
    for name in failures:
        for failure in failures[name]:
            out(f"\n{TITLES[name]} failed a round: {failure}")
    return "\n".join(lines)


def memory_table(out, results, ours, peers):
    """Ours by what the cache holds: the stream address each playlist named, nothing, or an
    address the playlist no longer names."""
    if not ours:
        return
    best = best_peer(results["far"], peers) if peers else []
    kinds = [("", "remembered")] + [(f" {v}", title) for v, title in MEMORY_VARIANTS.items()]
    out("")
    out("Click-to-sound of ours by what they remember of the station (the stream address each "
        "playlist named, kept in the cache folder), ms, median (min–max):")
    out("")
    out("| | " + " | ".join(title for _, title in kinds) + " | target |")
    out("|---" * (len(kinds) + 2) + "|")
    for name in ours:
        for route, title, target in (("near", "", "—"),
                                     ("far", f" through {RTT * 1000:.0f} ms", "—")):
            out(f"| {TITLES[name]}{title} | " + " | ".join(
                spread(figures(results[route].get(name + kind, []), "click", 1000), 0)
                for kind, _ in kinds) + f" | {target} |")
        if best:
            out(f"| {TITLES[name]} through {RTT * 1000:.0f} ms less the best peer, round by round"
                " | " + " | ".join(spread(paired(results["far"].get(name + kind, []), best,
                                                 "click", lambda a, b: (a - b) * 1000), 0)
                                   for kind, _ in kinds)
                + f" | ≤ −{RTT * 1000:.0f} remembered; no slower than before otherwise |")


def start_table(out, starts, starters):
    """Launch to window on screen and to sound, cold and warm, and the player's own moments."""
    if not starters:
        return
    temperatures = [t for t in ("warm", "cold") if any(starts.get(f"{p} {t}") for p in starters)]
    out("")
    out("First start, from the launch, ms, median (min–max). Window: its first top-level window "
        "mapped on the screen (X's MapNotify); sound: the first audible sample, playback asked "
        "as soon as the program takes it (the player over MPRIS once its name is on the bus, "
        "Goodvibes over its D-Bus Play, mpv idle over its control socket; a call refused before "
        "the program serves it is asked again every 2 ms). Cold: after "
        f"`echo 3 > {DROP_CACHES}`" + ("" if "cold" in temperatures else
                                       " (not measured: this bench may not write it)") + ".")
    out("")
    out("| | " + " | ".join(TITLES[p] + (" (idle)" if p == "mpv" else "") for p in starters)
        + " | target |")
    out("|---" * (len(starters) + 2) + "|")
    for temperature in temperatures:
        for key, title, target in (("window", "window on screen", "≤ 150 warm (player)"),
                                   ("ready", "ready to be asked", "—"),
                                   ("click", "sound", "—")):
            out(f"| {title}, {temperature} | " + " | ".join(
                spread(figures(starts.get(f"{p} {temperature}", []), key, 1000), 0)
                for p in starters) + f" | {target} |")
    if "player" not in starters:
        return
    for temperature in temperatures:
        runs = [r for r in starts.get(f"player {temperature}", []) if r is not None]
        if not runs:
            continue
        parts = [("process start (/bin/true, launch to exit)", [r["exec"] for r in runs])]
        before = "exec"
        for moment, title in START_PARTS:
            parts.append((title, [r[f"at {moment}"] - (r[before] if before == "exec" else
                                                       r[f"at {before}"])
                                  for r in runs if f"at {moment}" in r]))
            before = moment
        parts.append(("window to screen (mapped)",
                      [r["window"] - r["at shown"] for r in runs if "at shown" in r]))
        parts.append(("play to sound", [r["click"] - r["ready"] for r in runs]))
        out("")
        out(f"DErezoZave's start in parts, {temperature}, ms: " + ", ".join(
            f"{title} {spread([v * 1000 for v in values], 1)}" for title, values in parts) + ".")


def taken(call):
    """True once a D-Bus call (or a socket's command) has gone through without an error."""
    try:
        call()
    except (BusError, OSError):
        return False
    return True


def run_and_print(session, what):
    """Runs a bench or soak session and prints its table, then removes its folder; on a failure,
    says where its logs are. Returns the program's exit status."""
    try:
        table = session.run()
    except BenchError as error:
        log(f"{what} failed: {error}\nlogs in {session.dir}")
        return 1
    finally:
        session.close()
    shutil.rmtree(session.dir, ignore_errors=True)
    print(table)
    return 0


def station_port(path):
    """The player's 128 kbps port from the build's station-ports file (96 kbps, then 128 kbps)."""
    with open(path, encoding="ascii") as ports:
        return int(ports.read().split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True, help="the bench-engine program")
    parser.add_argument("--services", required=True, help="the loopback-services program")
    parser.add_argument("--player", help="the DErezoZave program built for 127.0.0.1")
    parser.add_argument("--player-far", help=f"the DErezoZave program built for {FAR_HOST}")
    parser.add_argument("--station-ports", required=True,
                        help="the build's station-ports file: the 96 and 128 kbps ports")
    parser.add_argument("--runs", type=int, default=5, help="measured rounds (default 5)")
    parser.add_argument("--pipewire-runs", type=int, default=2,
                        help="rounds of the engine and the player on PipeWire (default 2; 0: "
                        "none)")
    parser.add_argument("--players", default=",".join(PLAYERS),
                        help=f"which to measure, of {','.join(PLAYERS + EXTRA_PLAYERS)} "
                        f"(default {','.join(PLAYERS)})")
    args = parser.parse_args()
    global PORT
    PORT = station_port(args.station_ports)
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    args.players = args.players.split(",")
    if not set(args.players) <= set(PLAYERS + EXTRA_PLAYERS):
        parser.error(f"--players takes names from {','.join(PLAYERS + EXTRA_PLAYERS)}")
    if "player" in args.players and not (args.player and args.player_far):
        parser.error("measuring the player needs --player and --player-far")
    # A plain kill still ends every child through the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return run_and_print(Bench(args), "bench")


if __name__ == "__main__":
    sys.exit(main())
