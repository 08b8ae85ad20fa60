#!/usr/bin/python3
"""The window as a screen reader meets it, through the AT-SPI tree: names and descriptions of the
quality buttons, the status line, the title line and the link, and the changes of the status and
title lines announced as they happen.

Runs under its own session bus (dbus-run-session), with Xvfb, and on the player's 128 kbps port
first a station that never answers, then the station simulator.
Usage: accessibility_test.py PLAYER STATION_SIM MP3_FILE STATION_PORTS_FILE
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as error:
    print(f"python3-pyatspi is not installed: {error}")
    sys.exit(77)

PLAYER, STATION_SIM, MP3, PORTS_FILE = sys.argv[1:5]
# The build's station ports, 96 kbps then 128 kbps.
with open(PORTS_FILE, encoding="ascii") as ports:
    PORT = int(ports.read().split()[1])
TITLES = ["Nusa Harmoni - Lagu Malam", "Éxito Österreich - Ångström"]


def wait_for(what, condition, bound=20.0):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def start_xvfb(log):
    for number in range(150 + os.getpid() % 300, 480):
        if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24",
                                   "-nolisten", "tcp"], stdout=log, stderr=log)
        try:
            wait_for("Xvfb", lambda: os.path.exists(f"/tmp/.X11-unix/X{number}")
                     or server.poll() is not None, 10)
        except AssertionError:
            pass
        if server.poll() is None and os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return server, f":{number}"
        server.kill()
        server.wait()
    raise AssertionError("no X display could be started")


def find_all(node, predicate, found=None):
    found = [] if found is None else found
    if predicate(node):
        found.append(node)
    for child in node:
        if child is not None:
            find_all(child, predicate, found)
    return found


def player_application():
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == "Zoriv Aduz":
            return application
    return None


def main():
    children = []
    failures = []
    with tempfile.TemporaryDirectory(prefix="dizod-a11y") as directory:
        log = open(os.path.join(directory, "log"), "w")
        try:
            server, display = start_xvfb(log)
            children.append(server)
            # First a station that takes the connection and never answers, so the player stays
            # connecting long enough for its status to be read.
            try:
                silent = socket.create_server(("127.0.0.1", PORT))
            except OSError as error:
                raise AssertionError(f"port {PORT} is busy: {error}")
            children.append(silent)
            environment = dict(os.environ, DISPLAY=display, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                               SDL_AUDIODRIVER="dummy", no_proxy="127.0.0.1",
                               NO_PROXY="127.0.0.1", XDG_CACHE_HOME=directory)
            player = subprocess.Popen([PLAYER], env=environment, stdout=log, stderr=log)
            children.append(player)

            application = wait_for("the player in the AT-SPI tree", player_application)
            frame = wait_for("its window", lambda: application.childCount and application[0])

            def by_name(name):
                return find_all(frame, lambda node: node.name == name)

            def check(name, role, description_part):
                nodes = wait_for(f"an object named {name!r}", lambda: by_name(name))
                node = nodes[0]
                if node.getRoleName() != role:
                    failures.append(f"{name!r}: role {node.getRoleName()!r}, not {role!r}")
                if description_part not in node.description:
                    failures.append(f"{name!r}: description {node.description!r}")

            check("96 kbps", "push button", "96 kbps")
            check("128 kbps", "push button", "128 kbps")
            check("Status", "label", "Connection progress")
            check("Title", "label", "title on air")
            check("Dizod Evod Erizud", "label", "web page")

            # What a screen reader hears: Qt's event names the object, and the reader then reads
            # its name, as here. A status that lasts only milliseconds may be gone by then.
            heard = []

            def on_name(event):
                heard.append((event.source.description, event.source.name))

            def player_call(method):
                subprocess.run(["dbus-send", "--session", "--print-reply",
                                "--dest=org.mpris.MediaPlayer2.DErezoZave",
                                "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player." + method],
                               stdout=log, stderr=log, check=True, timeout=10)

            def listen_until(done, bound=20):
                loop = GLib.MainLoop()
                deadline = time.monotonic() + bound

                def check_done():
                    if done() or time.monotonic() > deadline:
                        loop.quit()
                        return False
                    return True

                GLib.timeout_add(50, check_done)
                loop.run()

            def status():
                return [name for description, name in heard if "Connection progress" in description]

            def titles():
                return [name for description, name in heard if "title on air" in description]

            pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
            player_call("Play")
            listen_until(lambda: "sangana konek ..." in status())
            if "sangana konek ..." not in status():
                failures.append(f"connecting not announced: {status()}")
            player_call("Stop")
            listen_until(lambda: "not playing" in status())
            if "not playing" not in status():
                failures.append(f"stop not announced: {status()}")
            silent.close()

            station = subprocess.Popen(
                [STATION_SIM, "--port", str(PORT), "--file", MP3, "--bitrate", "128",
                 "--titles", "|".join(TITLES), "--title-interval-ms", "1500"],
                stdout=log, stderr=log)
            children.append(station)
            time.sleep(0.3)
            if station.poll() is not None:
                raise AssertionError(f"the station simulator could not start (port {PORT} busy?)")
            before = len(status())
            player_call("Play")
            listen_until(lambda: set(TITLES) <= set(titles()))
            pyatspi.Registry.deregisterEventListener(on_name,
                                                     "object:property-change:accessible-name")
            playing = status()[before:]
            if "Dizod Evod Erizud" not in playing:
                failures.append(f"the station's name not announced: {playing}")
            # Connecting, buffering, the station's name: with the station's burst the first two
            # are over before they can be read, but each is announced.
            if len(playing) < 3:
                failures.append(f"connecting and buffering not announced: {playing}")
            for title in TITLES:
                if title not in titles():
                    failures.append(f"title {title!r} not announced: {titles()}")
        finally:
            for child in reversed(children):
                if isinstance(child, socket.socket):
                    child.close()
                    continue
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
            log.close()
            if failures:
                with open(os.path.join(directory, "log")) as text:
                    print(text.read()[-3000:])
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("accessibility ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
