"""A loopback TCP proxy that puts a long link's round-trip time between its clients and a server.

Every byte is held half the round trip in each direction, so a request and its answer cost one
round trip. A new connection also pays the TCP handshake's round trip: the proxy accepts at once,
but holds what the client sends until one round trip after the accept, as the client could send
nothing sooner on a real link. A connection opened early and used later has paid it meanwhile, as
on a real link. Only latency is modelled: no bandwidth limit, no slow start, no loss."""

import heapq
import socket
import threading
import time


class _DelayLine:
    """Bytes from one socket to another, each chunk sent at its due time, in order. EOF travels
    as a chunk of its own, so the far side sees the close as late as the data before it."""

    def __init__(self, source, target, due, on_end):
        self.source = source
        self.target = target
        self.due = due
        self.on_end = on_end
        # Whether anything has come from the source yet.
        self.carried = False
        self.chunks = []
        self.order = 0
        self.ready = threading.Condition()
        threading.Thread(target=self._read, name="latency-read", daemon=True).start()
        threading.Thread(target=self._write, name="latency-write", daemon=True).start()

    def _put(self, data):
        with self.ready:
            self.order += 1
            heapq.heappush(self.chunks, (self.due(time.monotonic()), self.order, data))
            self.ready.notify()

    def _read(self):
        try:
            while True:
                data = self.source.recv(65536)
                self.carried = self.carried or bool(data)
                self._put(data)
                if not data:
                    return
        except OSError:
            self._put(b"")

    def _write(self):
        try:
            while True:
                with self.ready:
                    while not self.chunks:
                        self.ready.wait()
                    due, _, data = self.chunks[0]
                    left = due - time.monotonic()
                    if left > 0:
                        self.ready.wait(left)
                        continue
                    heapq.heappop(self.chunks)
                if not data:
                    self.target.shutdown(socket.SHUT_WR)
                    break
                self.target.sendall(data)
        except OSError:
            pass
        self.on_end()


def _cut(pair):
    # A shutdown wakes a thread blocked reading the socket; a close alone would not.
    for end in pair:
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        end.close()


class LatencyProxy:
    """Listens on `listen` (host, port) and relays each connection to `upstream` with `rtt`
    seconds of round-trip time. close() stops listening and cuts every relayed connection."""

    def __init__(self, listen, upstream, rtt):
        self.upstream = upstream
        self.rtt = rtt
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(listen)
        self.server.listen(16)
        self.lock = threading.Lock()
        self.open = set()
        # Each connection's line from its client.
        self.asking = {}
        self.thread = threading.Thread(target=self._accept, name="latency-accept", daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            accepted = time.monotonic()
            try:
                server = socket.create_connection(self.upstream, timeout=5)
                server.settimeout(None)
            except OSError:
                client.close()
                continue
            for end in (client, server):
                end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pair = (client, server)
            ends = [2]
            with self.lock:
                self.open.add(pair)

            def ended(pair=pair, ends=ends):
                with self.lock:
                    ends[0] -= 1
                    if ends[0] == 0:
                        self.open.discard(pair)
                        self.asking.pop(pair, None)
                        _cut(pair)

            half = self.rtt / 2
            handshake_done = accepted + self.rtt
            asking = _DelayLine(client, server, lambda now: max(now, handshake_done) + half, ended)
            _DelayLine(server, client, lambda now: now + half, ended)
            with self.lock:
                self.asking[pair] = asking

    def cut_unused(self):
        """Cuts every connection whose client has sent nothing yet, as a server closes one that
        asked nothing within its time-out."""
        with self.lock:
            pairs = [pair for pair, line in self.asking.items() if not line.carried]
        for pair in pairs:
            _cut(pair)

    def close(self):
        self.server.close()
        self.thread.join(5)
        with self.lock:
            pairs = list(self.open)
        for pair in pairs:
            _cut(pair)
