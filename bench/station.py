"""The loopback station: its addresses directly and through the long link, what it sends, and
its own time to a first audio byte."""

import http.client
import socket
import time

from processes import BenchError
from recorder import SOUND_BOUND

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
TONE_HZ = 660


def host_of(route):
    return FAR_HOST if route == "far" else HOST


def url(route, path):
    return f"http://{host_of(route)}:{PORT}{path}"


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


class WarmStation:
    """The station alone on a connection opened before the ask, as ours open theirs while the
    listener shows the intent to play: answer() then asks for the mount on it and gives the
    seconds to its first audio byte."""

    def __init__(self, host):
        self.connection = http.client.HTTPConnection(host, PORT, timeout=SOUND_BOUND)
        self.connection.connect()

    def answer(self):
        asked = time.monotonic()
        try:
            self.connection.request("GET", MOUNT, headers={"Icy-MetaData": "1"})
            answer = self.connection.getresponse()
            if answer.status != 200 or not answer.read(1):
                raise BenchError(f"the station answered {MOUNT} with status {answer.status}")
        finally:
            self.connection.close()
        return time.monotonic() - asked

    def close(self):
        self.connection.close()


def station_port(path):
    """The player's 128 kbps port from the build's station-ports file (96 kbps, then 128 kbps)."""
    with open(path, encoding="ascii") as ports:
        return int(ports.read().split()[1])
