"""The sink's monitor recorded into a WAV file for the whole of a run, with the moment the sink
played the recording's first frame, to map the recording's time to the clock."""

import array
import os
import subprocess
import threading
import time
import wave

from processes import START_BOUND, BenchError, alive, wait_for
from recorder import CHANNELS, LOUD, RATE

# The chunks a frame is placed by (played_at): long enough that the line's slope is exact to a
# few parts in a hundred thousand, short enough that a change of the sink's rate bends it only
# near the change.
AROUND_SECONDS = 4


class SinkRecording:
    """parec on the null sink's monitor, written to `path` as it arrives. The sink plays in real
    time, so frame k of the recording was played at start + k / RATE; each chunk bounds start from
    above (its arrival less the frames before its end), and the least of those bounds is kept, the
    chunk handed over soonest after the sink played it.

    At the server's default latency the null sink plays in blocks of the shortest latency the
    player asks for, and hands each block to the recorder as it begins to play it: a player that
    asks 93 ms is recorded up to that much early, and a block that is no whole number of
    microseconds runs the sink's clock fast. `latency_ms` 10 gives every player the same blocks of
    441 frames, exactly 10 ms."""

    def __init__(self, processes, env, sink, path, name="parec-continuity", latency_ms=None):
        self.processes = processes
        self.path = path
        self.file = wave.open(path, "wb")
        self.file.setnchannels(CHANNELS)
        self.file.setsampwidth(2)
        self.file.setframerate(RATE)
        self.changed = threading.Condition()
        self.frames = 0
        self.start = None
        # Each chunk's end: the frames recorded with it, and when it arrived.
        self.seen = []
        # The recording's frame of the first loud sample after arm(), and whether it was asked.
        self.armed = False
        self.first_loud = None
        self.process = processes.start(
            name, ["parec", "--raw", f"--device={sink}.monitor", "--format=s16le",
                   f"--rate={RATE}", f"--channels={CHANNELS}"]
            + ([f"--latency-msec={latency_ms}"] if latency_ms else []), env,
            stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self._read, name=name)
        self.thread.start()
        try:
            wait_for("the recording of the sink's monitor",
                     lambda: alive(self.process, "parec") and self.start is not None)
        except BenchError:
            self.close()
            raise

    def _read(self):
        source = self.process.stdout.fileno()
        pending = b""
        while data := os.read(source, 16384):
            now = time.monotonic()
            data = pending + data
            whole = len(data) - len(data) % (2 * CHANNELS)
            pending = data[whole:]
            samples = array.array("h")
            samples.frombytes(data[:whole])
            self.file.writeframes(data[:whole])
            with self.changed:
                at = self.frames
                self.frames += len(samples) // CHANNELS
                bound = now - self.frames / RATE
                self.seen.append((self.frames, now))
                self.start = bound if self.start is None else min(self.start, bound)
                if self.armed and self.first_loud is None:
                    loud = next((i for i, s in enumerate(samples) if abs(s) >= LOUD), None)
                    if loud is not None:
                        self.first_loud = at + loud // CHANNELS
                self.changed.notify_all()

    def arm(self):
        """From now on, the first loud sample is looked for."""
        with self.changed:
            self.armed = True
            self.first_loud = None

    def first_sound(self, bound):
        """The clock's moment the first loud sample since arm() was played, or None when none
        came within `bound` seconds."""
        deadline = time.monotonic() + bound
        with self.changed:
            while self.first_loud is None:
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self.changed.wait(left)
            return self.start + self.first_loud / RATE

    def played_at(self, seconds):
        """The clock's moment the sink played the frame `seconds` into the recording (at RATE).
        The sink plays at a steady rate, but not always at RATE: PulseAudio's null sink, run in
        blocks of half a millisecond (as a client that asks for no latency of its own has it),
        adds each block's length to its clock in whole microseconds and so plays 0.17 % fast,
        50 ms in half a minute. So the frame is placed on the line under the chunks' bounds
        around it that touches them where the frame is (an edge of their lower convex hull)."""
        frame = seconds * RATE
        with self.changed:
            seen = list(self.seen)
        near = [p for p in seen if abs(p[0] - frame) <= AROUND_SECONDS * RATE]
        if not near:
            near = [min(seen, key=lambda p: abs(p[0] - frame))]
        hull = []
        for point in near:
            while len(hull) >= 2 and _turn(hull[-2], hull[-1], point) <= 0:
                hull.pop()
            hull.append(point)
        if len(hull) == 1:
            return hull[0][1] + (frame - hull[0][0]) / RATE
        for a, b in zip(hull, hull[1:]):
            if b[0] >= frame:
                break
        return a[1] + (frame - a[0]) * (b[1] - a[1]) / (b[0] - a[0])

    def close(self):
        """Stops the recording and completes the file."""
        self.processes.stop(self.process)
        self.thread.join(START_BOUND)
        self.file.close()


def _turn(o, a, b):
    """Twice the signed area of the triangle o, a, b: positive when o → a → b turns left."""
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
