"""The sink's monitor recorded with parec: the first audible sample after a click and the share
of a stretch that was audible."""

import array
import os
import subprocess
import threading
import time

from processes import START_BOUND, BenchError, alive, wait_for

RATE = 44100
CHANNELS = 2
# ffmpeg's sine peaks at 1/8 of full scale (4096); silence is 0.
LOUD = 1000
SOUND_BOUND = 15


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
