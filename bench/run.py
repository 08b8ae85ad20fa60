#!/usr/bin/env python3
"""Click-to-sound, CPU and memory of our engine and our player, side by side with mpv and
GStreamer, on a loopback Icecast station playing into a private PulseAudio null sink.

bench/run.sh builds the programs and calls this; it prints the table. Standard library only."""

import argparse
import array
import ctypes
import grp
import http.client
import json
import os
import pwd
import queue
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

RATE = 44100
CHANNELS = 2
# The player's 128 kbps address once built with DIZOD_STREAM_HOST=127.0.0.1.
PORT = 2014
STATION = f"http://127.0.0.1:{PORT}"
MOUNT = "/live.mp3"
PLS_URL = STATION + "/listen.pls"
MOUNT_URL = STATION + MOUNT
# Icecast's own default, what listeners of a real station get.
BURST_BYTES = 65535
TONE_HZ = 660
SINK = "benchsink"
# ffmpeg's sine peaks at 1/8 of full scale (4096); silence is 0.
LOUD = 1000
PLAY_SECONDS = 30
IDLE_SECONDS = 5
HZ = os.sysconf("SC_CLK_TCK")
START_BOUND = 20
SOUND_BOUND = 15
# Loopback tests of the player may hold the port for a while.
PORT_WAIT = 120

PLAYERS = ["engine", "player", "mpv", "gst"]
TITLES = {
    "engine": "engine driver",
    "player": "DErezoZave",
    "mpv": "mpv",
    "gst": "GStreamer playbin",
}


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


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        # Connections of an earlier run waiting out TIME_WAIT do not keep a server away.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def serving(url):
    try:
        with urllib.request.urlopen(url, timeout=2) as answer:
            return answer.status == 200 and len(answer.read(1024)) > 0
    except OSError:
        return False


def station_answer():
    """Seconds from asking for the playlist to the mount's first audio byte, as a client that
    reads nothing more sees it: the station's own share of every click-to-sound."""
    asked = time.monotonic()
    for path in ("/listen.pls", MOUNT):
        connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=SOUND_BOUND)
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

    def __init__(self, processes, env, name, latency_ms=None):
        self.processes = processes
        self.process = processes.start(
            name,
            ["parec", "--raw", f"--device={SINK}.monitor", "--format=s16le",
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

    # ---- set-up -------------------------------------------------------------------------

    def start_pulseaudio(self):
        pulse = os.path.join(self.dir, "pulse")
        os.mkdir(pulse, 0o700)
        script = os.path.join(pulse, "sink.pa")
        socket_path = os.path.join(pulse, "native")
        with open(script, "w") as f:
            f.write(f"load-module module-null-sink sink_name={SINK} rate={RATE} "
                    f"channels={CHANNELS} norewinds=1\nset-default-sink {SINK}\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 "
                    f"socket={socket_path}\n")
        env = dict(os.environ, HOME=pulse, XDG_RUNTIME_DIR=pulse,
                   XDG_CONFIG_HOME=os.path.join(pulse, "config"),
                   XDG_STATE_HOME=os.path.join(pulse, "state"))
        daemon = self.processes.start(
            "pulseaudio",
            ["pulseaudio", "--daemonize=no", "--system=no", "--use-pid-file=no",
             "--exit-idle-time=-1", "--realtime=no", "--high-priority=no",
             "--log-target=stderr", "-n", "-F", script], env)

        def connects():
            alive(daemon, "pulseaudio")
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                return probe.connect_ex(socket_path) == 0

        wait_for("PulseAudio's socket", connects)
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, PULSE_SERVER="unix:" + socket_path, XDG_RUNTIME_DIR=pulse,
                        HOME=home, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1")

    def start_icecast(self):
        if not port_free(PORT):
            log(f"port {PORT} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {PORT} on 127.0.0.1 (the player's 128 kbps address) to be free",
                     lambda: port_free(PORT), PORT_WAIT, 0.5)
        root = tempfile.mkdtemp(prefix="icecast-", dir=self.dir)
        os.chmod(self.dir, 0o755)
        web = os.path.join(root, "web")
        os.mkdir(os.path.join(root, "log"))
        os.mkdir(web)
        password = os.urandom(16).hex()
        with open(os.path.join(web, "listen.pls"), "w") as f:
            f.write(f"[playlist]\nNumberOfEntries=1\nFile1={MOUNT_URL}\nTitle1=Bench tone\n"
                    "Length1=-1\nVersion=2\n")
        with open(os.path.join(root, "icecast.xml"), "w") as f:
            f.write(f"""<icecast>
<location>loopback</location><admin>bench@127.0.0.1</admin>
<limits><clients>20</clients><sources>1</sources><queue-size>524288</queue-size>
<burst-on-connect>1</burst-on-connect><burst-size>{BURST_BYTES}</burst-size></limits>
<authentication><source-password>{password}</source-password><admin-user>admin</admin-user>
<admin-password>{os.urandom(16).hex()}</admin-password></authentication>
<hostname>127.0.0.1</hostname>
<listen-socket><port>{PORT}</port><bind-address>127.0.0.1</bind-address></listen-socket>
<paths><basedir>{root}</basedir><logdir>{root}/log</logdir><webroot>{web}</webroot>
<adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>
</logging>
<security><chroot>0</chroot></security>
</icecast>
""")
        argv = ["icecast2", "-c", os.path.join(root, "icecast.xml")]
        if os.geteuid() == 0:
            # Icecast refuses to run as root; setpriv switches user and ties it to this process.
            uid = pwd.getpwnam("icecast2").pw_uid
            gid = grp.getgrnam("icecast").gr_gid
            for base, dirs, files in os.walk(root):
                for name in [base] + [os.path.join(base, n) for n in dirs + files]:
                    os.lchown(name, uid, gid)
            argv = ["setpriv", "--reuid=icecast2", "--regid=icecast", "--clear-groups",
                    "--pdeathsig=KILL", "--"] + argv
        icecast = self.processes.start("icecast", argv, self.env)
        wait_for("Icecast listening on port %d" % PORT,
                 lambda: alive(icecast, "icecast2") and not port_free(PORT))
        source = self.processes.start(
            "ffmpeg",
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
             f"sine=frequency={TONE_HZ}:sample_rate={RATE}", "-ac", "2", "-c:a", "libmp3lame",
             "-b:a", "128k", "-content_type", "audio/mpeg", "-ice_name", "Bench tone", "-f",
             "mp3", f"icecast://source:{password}@127.0.0.1:{PORT}{MOUNT}"], self.env)
        wait_for("the live mount", lambda: alive(source, "ffmpeg") and serving(MOUNT_URL))
        self.live_since = time.monotonic()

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

    # ---- one run of each player ---------------------------------------------------------

    def playback(self, pid, result):
        """Measures the 30 s after the first sound."""
        self.monitor.count(True)
        start, began = cpu_ticks(pid), time.monotonic()
        time.sleep(PLAY_SECONDS)
        ticks, ended = cpu_ticks(pid) - start, time.monotonic()
        result["audible"] = self.monitor.count(False)
        result["cpu"] = ticks / HZ * 60 / (ended - began)
        result["rss"] = peak_rss_mb(pid)

    def idle_ticks(self, pid):
        start = cpu_ticks(pid)
        time.sleep(IDLE_SECONDS)
        return cpu_ticks(pid) - start

    def click(self, ask):
        """Asks for playback through `ask` (which returns the moment it asked), returns the
        seconds to the first sound."""
        self.monitor.wait_silence()
        precise = Monitor(self.processes, self.env, "parec-click", latency_ms=10)
        try:
            precise.arm()
            asked = ask()
            click = precise.first_sound_after(asked)
        finally:
            precise.close()
        if click is None:
            raise BenchError(f"no sound within {SOUND_BOUND} s of asking")
        return click

    def run_engine(self, full):
        driver = self.processes.start("engine", [self.args.engine, PLS_URL], self.env,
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

            result["click"] = self.click(ask)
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
                result["idle"] = self.idle_ticks(driver.pid)
            driver.stdin.write(b"quit\n")
            driver.stdin.flush()
            driver.wait(START_BOUND)
            return result
        finally:
            self.processes.stop(driver)
            lines.join()

    def xdotool(self, *args):
        done = subprocess.run(["xdotool", *args], env=self.env, capture_output=True,
                              timeout=START_BOUND)
        if done.returncode != 0:
            raise BenchError(f"xdotool {' '.join(args)} failed: {done.stderr.decode().strip()}")
        return done.stdout.decode()

    def run_player(self, full):
        player = self.processes.start("player", [self.args.player], self.env)
        try:
            windows = []

            def shown():
                alive(player, "DErezoZave")
                found = subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(player.pid)],
                    env=self.env, capture_output=True, timeout=5)
                windows[:] = found.stdout.split()
                return bool(windows)

            wait_for("the player's window", shown)
            self.xdotool("windowactivate", "--sync", windows[0].decode())
            time.sleep(1)
            result = {}
            if full:
                result["idle"] = self.idle_ticks(player.pid)
            self.keyboard.press("Tab")
            result["click"] = self.click(lambda: self.keyboard.press("Return"))
            if full:
                self.playback(player.pid, result)
            return result
        finally:
            self.processes.stop(player)

    def run_mpv(self, full):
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
                command("loadfile", PLS_URL)
                return asked

            result = {"click": self.click(ask)}
            if full:
                self.playback(mpv.pid, result)
                command("stop")
                time.sleep(0.5)
                result["idle"] = self.idle_ticks(mpv.pid)
            command("quit")
            mpv.wait(START_BOUND)
            return result
        finally:
            control.close()
            self.processes.stop(mpv)

    def run_gst(self, full):
        # gst-launch cannot be asked to play once running: the click is the program's start.
        launched = {}

        def ask():
            asked = time.monotonic()
            launched["gst"] = self.processes.start(
                "gst", ["gst-launch-1.0", "-q", "playbin", f"uri={MOUNT_URL}",
                        "audio-sink=pulsesink"], self.env)
            return asked

        try:
            result = {"click": self.click(ask)}
            if full:
                self.playback(launched["gst"].pid, result)
            return result
        finally:
            if "gst" in launched:
                self.processes.stop(launched["gst"], signal.SIGINT)

    # ---- the whole bench ----------------------------------------------------------------

    def run(self):
        log(f"setting up in {self.dir}")
        self.start_pulseaudio()
        self.start_icecast()
        self.start_display()
        self.monitor = Monitor(self.processes, self.env, "parec")
        subprocess.run(["gst-inspect-1.0", "playbin"], env=self.env, capture_output=True,
                       timeout=60)
        # The burst needs its 64 KiB of audio queued: 4 s at 128 kbps.
        time.sleep(max(0.0, self.live_since + 5 - time.monotonic()))
        players = [p for p in PLAYERS if p != "player" or self.args.player]
        runners = {"engine": self.run_engine, "player": self.run_player, "mpv": self.run_mpv,
                   "gst": self.run_gst}
        results = {p: [] for p in players}
        failures = {p: [] for p in players}
        station = []
        load = [os.getloadavg()[0]]
        for round_number in range(self.args.runs + 1):
            full = round_number > 0
            label = f"round {round_number}" if full else "warm-up round (not counted)"
            try:
                answer = station_answer()
                log(f"{label}: the station alone answers in {answer:.3f} s")
                if full:
                    station.append(answer)
            except (BenchError, OSError) as error:
                log(f"{label}: the station alone: {error}")
            for name in players:
                log(f"{label}: {TITLES[name]}")
                try:
                    result = runners[name](full)
                except (BenchError, OSError, subprocess.SubprocessError) as error:
                    log(f"  failed: {error}")
                    if full:
                        failures[name].append(str(error))
                        results[name].append(None)
                    continue
                log("  " + ", ".join(f"{k} {v:.3f}" for k, v in result.items()))
                if full:
                    results[name].append(result)
            load.append(os.getloadavg()[0])
        return report(players, results, failures, station, load, self.args.runs)

    def close(self):
        if self.keyboard is not None:
            self.keyboard.close()
        if self.monitor is not None:
            self.monitor.close()
        self.processes.stop_all()


# ---- the table ------------------------------------------------------------------------------

def figures(results, key, scale=1.0):
    return [r[key] * scale for r in results if r is not None and key in r]


def spread(values, digits):
    if not values:
        return "—"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def ratios(ours, peer, key):
    return [a[key] / b[key] for a, b in zip(ours, peer)
            if a is not None and b is not None and key in a and key in b and b[key] > 0]


def report(players, results, failures, station, load, runs):
    lines = []
    out = lines.append
    out(f"Loopback Icecast, 128 kbps MP3 tone, burst {BURST_BYTES} bytes; {runs} rounds "
        f"interleaved ({' '.join(TITLES[p] for p in players)}), after a warm-up round; "
        f"{os.cpu_count()} cores, load average {min(load):.1f}–{max(load):.1f} during the run.")
    out("Median (min–max). Click-to-sound ends at the first audible sample on the sink's monitor "
        "and starts at: the engine driver's BASS_StreamCreateURL call; the Return key press on "
        "DErezoZave's focused 128 kbps button; mpv's `loadfile` command to the running, idle "
        "mpv; the start of gst-launch-1.0, which cannot be asked once running. CPU per minute "
        "and peak RSS (VmHWM) are taken over the 30 s after the first sound.")
    out("")
    out("| | " + " | ".join(TITLES[p] for p in players) + " | target |")
    out("|---" * (len(players) + 2) + "|")
    rows = [
        ("click-to-sound, ms", "click", 1000, 0, "≤ 200 (engine, player)"),
        ("CPU s per minute played", "cpu", 1, 3, "≤ 0.40 (player)"),
        ("peak RSS, MB", "rss", 1, 1, "≤ 20 (engine), ≤ 40 (player)"),
        ("share of the 30 s audible", "audible", 100, 1, "100 %"),
    ]
    for title, key, scale, digits, target in rows:
        out(f"| {title} | " + " | ".join(spread(figures(results[p], key, scale), digits)
                                        for p in players) + f" | {target} |")
    idle_titles = {"engine": "after free", "player": "before a click", "mpv": "after stop"}
    out("| CPU ticks in 5 s idle | " + " | ".join(
        f"{spread(figures(results[p], 'idle'), 0)} {idle_titles[p]}" if p in idle_titles else "—"
        for p in players) + " | 0 |")
    out("")
    out("The station alone (the playlist, then the mount up to its first audio byte), ms: "
        f"{spread([s * 1000 for s in station], 0)}.")
    if "engine" in players:
        parts = [("create call", "create"), ("buffering wait", "buffering"),
                 ("output to sink", "output")]
        engine = results["engine"]
        out("Engine click-to-sound in parts, ms: " + ", ".join(
            f"{title} {spread(figures(engine, key, 1000), 0)}" for title, key in parts) + ".")
        out("Buffer at the first poll after the create call, bytes held of the capacity: "
            f"{spread(figures(engine, 'held'), 0)} of {spread(figures(engine, 'capacity'), 0)}; "
            "play starts above 75 %.")
    out("")
    out("Ours ÷ peer, pair by pair within each round, median (min–max):")
    out("")
    out("| | click-to-sound | CPU per minute | peak RSS |")
    out("|---|---|---|---|")
    for ours in ("engine", "player"):
        for peer in ("mpv", "gst"):
            if ours in players and peer in players:
                out(f"| {TITLES[ours]} ÷ {TITLES[peer]} | " + " | ".join(
                    spread(ratios(results[ours], results[peer], key), 2)
                    for key in ("click", "cpu", "rss")) + " |")
    for name in players:
        for failure in failures[name]:
            out(f"\n{TITLES[name]} failed a round: {failure}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", required=True, help="the bench-engine program")
    parser.add_argument("--player", help="the DErezoZave program built for 127.0.0.1")
    parser.add_argument("--runs", type=int, default=5, help="measured rounds (default 5)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    # A plain kill still ends every child through the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    bench = Bench(args)
    try:
        table = bench.run()
    except BenchError as error:
        log(f"bench failed: {error}\nlogs in {bench.dir}")
        return 1
    finally:
        bench.close()
    shutil.rmtree(bench.dir, ignore_errors=True)
    print(table)
    return 0


if __name__ == "__main__":
    sys.exit(main())
