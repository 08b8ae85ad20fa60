"""When a process's first window is mapped on the X screen, from the X server's own events rather
than by polling: the bench times a program's start to its window on screen with it. Standard
library only (Xlib through ctypes)."""

import ctypes
import os
import select
import threading
import time

_SUBSTRUCTURE_NOTIFY = 1 << 19
_MAP_NOTIFY = 19
_REPARENT_NOTIFY = 21
_XA_CARDINAL = 6


class _Event(ctypes.Union):
    # The XEvent union is 24 longs; the fields read here sit at the same places in MapNotify and
    # ReparentNotify: type, then after serial, send_event and display, the event and the window,
    # then ReparentNotify's parent.
    _fields_ = [("type", ctypes.c_int), ("longs", ctypes.c_ulong * 24)]

    def window(self):
        return self.longs[5]

    def parent(self):
        return self.longs[6]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window may be gone by the time its property is read: Xlib's default handler would end the
# bench for that.
_ignore_errors = _ERROR_HANDLER(lambda display, error: 0)


class MapWatch:
    """Listens on the root window from creation until close(). mapped_at(pid) gives the moment
    (time.monotonic()) the first top-level window of that process was mapped, as the window
    manager's frame around it or, unmanaged, itself."""

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        x11.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
            ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x11.XSetErrorHandler(_ignore_errors)
        self.display = x11.XOpenDisplay(display.encode())
        if not self.display:
            raise OSError(f"cannot open the X display {display}")
        self.pid_atom = x11.XInternAtom(self.display, b"_NET_WM_PID", 0)
        x11.XSelectInput(self.display, x11.XDefaultRootWindow(self.display), _SUBSTRUCTURE_NOTIFY)
        x11.XFlush(self.display)
        self.wake_read, self.wake_write = os.pipe()
        self.changed = threading.Condition()
        self.frames = {}  # frame -> pid of the client inside
        self.mapped = {}  # pid -> first map time
        self.thread = threading.Thread(target=self._run, name="map-watch")
        self.thread.start()

    def _pid_of(self, window):
        kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), \
            ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, 0, _XA_CARDINAL,
                                       ctypes.byref(kind), ctypes.byref(size),
                                       ctypes.byref(count), ctypes.byref(left),
                                       ctypes.byref(data)) != 0 or not data.value:
            return None
        pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
        self.x11.XFree(data)
        return pid

    def _note_map(self, pid, now):
        with self.changed:
            self.mapped.setdefault(pid, now)
            self.changed.notify_all()

    def _run(self):
        connection = self.x11.XConnectionNumber(self.display)
        event = _Event()
        while True:
            ready, _, _ = select.select([connection, self.wake_read], [], [])
            now = time.monotonic()
            if self.wake_read in ready:
                return
            while self.x11.XPending(self.display):
                self.x11.XNextEvent(self.display, ctypes.byref(event))
                if event.type == _REPARENT_NOTIFY:
                    pid = self._pid_of(event.window())
                    if pid is not None:
                        self.frames[event.parent()] = pid
                elif event.type == _MAP_NOTIFY:
                    window = event.window()
                    pid = self.frames.get(window) or self._pid_of(window)
                    if pid is not None:
                        self._note_map(pid, now)

    def mapped_at(self, pid, bound):
        """The moment the process's first window was mapped, or None within bound seconds."""
        deadline = time.monotonic() + bound
        with self.changed:
            while pid not in self.mapped:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)
            return self.mapped[pid]

    def close(self):
        os.write(self.wake_write, b"x")
        self.thread.join(5)
        os.close(self.wake_read)
        os.close(self.wake_write)
        self.x11.XCloseDisplay(self.display)
