"""Method calls on a D-Bus session bus from the standard library alone: enough to drive a player
over its D-Bus interface and to know to the millisecond when the call left, which a client
program's own start-up would blur."""

import os
import socket
import struct

METHOD_CALL, METHOD_RETURN, ERROR = 1, 2, 3
# Header field codes.
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SIGNATURE = 1, 2, 3, 4, 5, 6, 8


class BusError(Exception):
    pass


def _pad(data, boundary):
    return data + b"\0" * (-len(data) % boundary)


class _Writer:
    """Little-endian marshalling of the few types a call here needs."""

    def __init__(self):
        self.data = b""

    def align(self, boundary):
        self.data = _pad(self.data, boundary)

    def byte(self, value):
        self.data += bytes([value])

    def uint32(self, value):
        self.align(4)
        self.data += struct.pack("<I", value)

    def string(self, text):
        encoded = text.encode()
        self.uint32(len(encoded))
        self.data += encoded + b"\0"

    def signature(self, text):
        self.byte(len(text))
        self.data += text.encode() + b"\0"


class SessionBus:
    def __init__(self, address, timeout=10):
        path = None
        for part in address.split(";")[0].partition(":")[2].split(","):
            key, _, value = part.partition("=")
            if key == "path":
                path = value
        if not address.startswith("unix:") or path is None:
            raise BusError(f"only unix:path= bus addresses are supported, not {address}")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(timeout)
        self.socket.connect(path)
        self.pending = b""
        self.serial = 0
        self.socket.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode()
                            + b"\r\n")
        if not self._line().startswith(b"OK "):
            raise BusError("the bus refused the connection")
        self.socket.sendall(b"BEGIN\r\n")
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "Hello")

    def close(self):
        self.socket.close()

    def _line(self):
        while b"\r\n" not in self.pending:
            self._receive()
        line, _, self.pending = self.pending.partition(b"\r\n")
        return line

    def _receive(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise BusError("the bus closed the connection")
        self.pending += chunk

    def _take(self, size):
        while len(self.pending) < size:
            self._receive()
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def send(self, destination, path, interface, member, *texts):
        """Sends a call whose arguments are all strings; returns its serial."""
        self.serial += 1
        body = _Writer()
        for text in texts:
            body.string(text)
        fields = [(PATH, "o", path), (INTERFACE, "s", interface), (MEMBER, "s", member),
                  (DESTINATION, "s", destination)]
        if texts:
            fields.append((SIGNATURE, "g", "s" * len(texts)))
        header = _Writer()
        header.data = b"l" + bytes([METHOD_CALL, 0, 1])
        header.uint32(len(body.data))
        header.uint32(self.serial)
        array = _Writer()
        for code, kind, value in fields:
            array.align(8)
            array.byte(code)
            array.signature(kind)
            if kind == "g":
                array.signature(value)
            else:
                array.string(value)
        header.uint32(len(array.data))
        # The array's first element is aligned to 8 from the message's start, which is at 16.
        header.data += array.data
        header.align(8)
        self.socket.sendall(header.data + body.data)
        return self.serial

    def reply(self, serial):
        """Waits for the answer to `serial`, skipping signals; returns its body's raw bytes."""
        while True:
            fixed = self._take(16)
            if fixed[:1] != b"l":
                raise BusError("big-endian messages are not supported")
            kind = fixed[1]
            body_size, _, fields_size = struct.unpack("<III", fixed[4:16])
            fields = self._take(fields_size + (-(16 + fields_size) % 8))[:fields_size]
            body = self._take(body_size)
            reply_to, error = None, None
            offset = 0
            while offset < len(fields):
                offset += -offset % 8
                code, length = fields[offset], fields[offset + 1]
                kind_code = fields[offset + 2:offset + 2 + length].decode()
                offset += 3 + length
                if kind_code == "u":
                    offset += -(offset + 16) % 4
                    value = struct.unpack("<I", fields[offset:offset + 4])[0]
                    offset += 4
                elif kind_code in ("s", "o"):
                    offset += -(offset + 16) % 4
                    size = struct.unpack("<I", fields[offset:offset + 4])[0]
                    value = fields[offset + 4:offset + 4 + size].decode()
                    offset += 5 + size
                elif kind_code == "g":
                    size = fields[offset]
                    value = fields[offset + 1:offset + 1 + size].decode()
                    offset += 2 + size
                else:
                    raise BusError(f"unexpected header field type {kind_code}")
                if code == REPLY_SERIAL:
                    reply_to = value
                elif code == ERROR_NAME:
                    error = value
            if reply_to != serial or kind not in (METHOD_RETURN, ERROR):
                continue
            if kind == ERROR:
                raise BusError(error or "error")
            return body

    def call(self, destination, path, interface, member, *texts):
        return self.reply(self.send(destination, path, interface, member, *texts))

    def has_owner(self, name):
        body = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", name)
        return struct.unpack("<I", body[:4])[0] == 1
