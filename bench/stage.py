"""What every run plays on: the private sound server with its null sink, the station (and the far
way to it), the X display with its window manager and keyboard, and the session bus."""

import argparse
import os
import select
import shutil
import subprocess
import tempfile
import time
import urllib.request

# station.PORT comes from the build only at run time: it is read through the module, never
# copied at import.
import station
from keyboard import Keyboard
from latency import LatencyProxy
from processes import START_BOUND, BenchError, Lines, Processes, alive, log, wait_for
from recorder import Monitor
from sessionbus import SessionBus
from station import (BURST_BYTES, FAR_HOST, HOST, MOUNT, PLAYLIST, RELAY_HOST, ROUTES, RTT,
                     TONE_HZ, port_free, url)

# PulseAudio's start, then Icecast's and its live mount's, each bounded by loopback-services.
SERVICES_BOUND = 60
# Loopback tests of the player may hold the port for a while.
PORT_WAIT = 120


class Stage:
    """Sets the stage up for the runs and for close() to end; the runs' results are measured by
    the classes built on it."""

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
        # The variant of ours running now (players.MEMORY_VARIANTS), None for the plain runs.
        self.variant = None
        self.sink = None
        self.admin_password = None
        self.starts = 0

    def start_services(self, host=HOST, far=True):
        """The private PulseAudio null sink, and Icecast on host:PORT, its live mount fed by
        ffmpeg, and the playlist, from loopback-services; with `far`, the far way to it too."""
        listen = (host, RELAY_HOST) if far else (host,)
        hosts = listen + ((FAR_HOST,) if far else ())
        def free():
            return all(port_free(station.PORT, address) for address in hosts)

        if not free():
            log(f"port {station.PORT} is taken; waiting up to {PORT_WAIT} s for it")
            wait_for(f"port {station.PORT} on {', '.join(hosts)} (the player's 128 kbps address) "
                     "to be free", free, PORT_WAIT, 0.5)
        argv = [self.args.services, "--pulse", "--icecast", "--host", host,
                "--port", str(station.PORT), "--name", "Bench tone", "--frequency", str(TONE_HZ),
                "--burst", str(BURST_BYTES), "--clients", "20", "--log-level", "2"]
        if far:
            argv += ["--relay", f"{RELAY_HOST}={url('far', MOUNT)}"]
        self.take_services(self.services("loopback-services", argv))
        if far:
            self.proxy = LatencyProxy((FAR_HOST, station.PORT), (RELAY_HOST, station.PORT), RTT)
            with urllib.request.urlopen(url("far", PLAYLIST), timeout=5) as answer:
                if url("far", MOUNT) not in answer.read().decode():
                    raise BenchError("Icecast's second socket does not serve the far playlist")

    def take_services(self, facts, direct=HOST):
        """The sink, the station's admin password and the players' environment (a home of the
        stage's own, `direct` reached without a proxy) from loopback-services' facts."""
        self.live_since = time.monotonic()
        self.sink = facts["pulse-sink"]
        self.admin_password = facts["admin-password"]
        home = os.path.join(self.dir, "home")
        os.mkdir(home, 0o700)
        self.env = dict(os.environ, PULSE_SERVER=facts["pulse-server"],
                        XDG_RUNTIME_DIR=facts["runtime-dir"], HOME=home, no_proxy=direct,
                        NO_PROXY=direct, XDG_CACHE_HOME=os.path.join(home, ".cache"))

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


def round_parser(description, players):
    """The options every round takes alone, run as its own program; it adds its own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--services", required=True, help="the loopback-services program")
    parser.add_argument("--time-signal", required=True, help="the time-signal program")
    parser.add_argument("--player", help="the DErezoZave program built for 127.0.0.1")
    parser.add_argument("--station-ports", required=True,
                        help="the build's station-ports file: the 96 and 128 kbps ports")
    parser.add_argument("--players", default=",".join(players),
                        help=f"which to measure, of {','.join(players)} (default all)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each (default 1)")
    return parser


def check_round(parser, args, lists):
    """Checks a round's arguments, from its own program or bench/run.py: each option of `lists`
    (its name and the names it may take) becomes the list of those chosen, as texts; at least one
    run; the player's program when the player is measured."""
    for key, known in lists:
        value = getattr(args, key)
        chosen = value.split(",") if isinstance(value, str) else value
        if not chosen or not set(map(str, chosen)) <= set(known):
            parser.error(f"--{key} takes names from {','.join(known)}")
        setattr(args, key, [str(c) for c in chosen])
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    if "player" in args.players and not args.player:
        parser.error("measuring the player needs --player")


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
