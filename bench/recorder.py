"""The sink's monitor recorded with parec: the first audible sample after a click and the share
of a stretch that was audible."""

import array
import math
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
# The audible share is counted in blocks of 10 ms of the recording: a 660 Hz tone peaks several
# times in each, and a hole in the sound longer than a block is seen.
BLOCK_FRAMES = RATE // 100
# How long a count may wait for the recording to reach the end of its stretch: parec at
# pipewire-pulse's default latency hands the sound over about 1.8 s after the sink played it.
DELIVERY_BOUND = 10


class Monitor:
    """parec on the null sink's monitor. Each chunk is timestamped as it arrives; the first loud
    frame's time is the chunk's time less the frames that follow it in the chunk.

    A recorder asking for a short latency makes the null sink render in blocks that short, and so
    makes every player feed it more often: timing a click needs that, a fair CPU figure must not
    have it. So a recorder with the server's default latency runs for the whole bench, and one
    with a 10 ms latency runs only from before each click (delivering, so its start-up is never
    measured) until the first sound.

    A recorder hands each stretch of sound over some time after the sink played it: within a few
    milliseconds on PulseAudio, about 1.8 s later at pipewire-pulse's default latency, and what
    it still holds when it is stopped is lost. So the audible share is counted in the recording's
    own time, not by when its chunks arrive: a count starts at the first loud block the
    recording holds after it was asked for (the first sound, as this recorder has it), runs as
    many frames as the wall clock says have passed (lap) or as many as asked for (stretch), and
    waits for the recording to reach its end.

    The sink plays in real time, so frame k of the recording was played at start + k / RATE:
    each chunk bounds start from above (its arrival less the frames before its end), and the
    least of those bounds is kept. A recording that loses frames (a recorder too slow to take
    them) hands its later chunks over that much later against those bounds."""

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
        # The count, in blocks of the recording: whether each block since the count's start was
        # loud, the frames read towards the next block, and where the current stretch began.
        self.counting = False
        self.started = False
        self.blocks = bytearray()
        self.partial_frames = 0
        self.partial_loud = False
        self.stretch_start = 0
        self.stretch_since = 0.0
        # The recording's frames so far, the clock's moment of its first frame, the frame where
        # the count's first block begins, and the least bound of a chunk since the last stretch.
        self.frames = 0
        self.start = None
        self.count_base = None
        self.least_bound = math.inf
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
                first_frame = self.frames
                self.frames += frames
                bound = now - self.frames / RATE
                self.start = bound if self.start is None else min(self.start, bound)
                self.least_bound = min(self.least_bound, bound)
                if self.counting:
                    self._add_blocks(samples, frames, first_frame)
                if loud:
                    self.last_loud = now
                    if self.armed_at is not None and self.first_sound is None:
                        first = next(i for i, s in enumerate(samples) if abs(s) >= LOUD)
                        self.first_sound = now - (frames - first // CHANNELS) / RATE
                self.changed.notify_all()

    def _add_blocks(self, samples, frames, first_frame):
        """Adds the chunk's frames, the first of them the recording's frame `first_frame`, to the
        count's blocks; until the count has started, only from its first loud block on."""
        at = 0
        while at < frames:
            take = min(BLOCK_FRAMES - self.partial_frames, frames - at)
            part = samples[at * CHANNELS:(at + take) * CHANNELS]
            self.partial_loud |= max(max(part), -min(part)) >= LOUD
            self.partial_frames += take
            at += take
            if self.partial_frames == BLOCK_FRAMES:
                if self.started or self.partial_loud:
                    if not self.started:
                        self.count_base = first_frame + at - BLOCK_FRAMES
                    self.started = True
                    self.blocks.append(self.partial_loud)
                self.partial_frames = 0
                self.partial_loud = False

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
        """Starts counting the audible share (on), from the first loud block the recording holds
        from now on; or ends the count and returns the share of its stretch."""
        if on:
            with self.changed:
                self.counting = True
                self.started = False
                self.blocks = bytearray()
                self.partial_frames = 0
                self.partial_loud = False
                self.stretch_start = 0
                self.stretch_since = time.monotonic()
                self.count_base = None
                self.least_bound = math.inf
            return 0.0
        share = self.lap()
        with self.changed:
            self.counting = False
        return share

    def lap(self):
        """The audible share of the stretch since the count's start or the last lap, which is as
        long as the time since then; the next stretch starts where it ends. Waits, bounded, for
        the recording to hold the whole stretch: blocks it never hands over count as silent."""
        now = time.monotonic()
        with self.changed:
            end = self.stretch_start + round((now - self.stretch_since) * RATE / BLOCK_FRAMES)
            share = sum(self._blocks_until(end)) / max(1, end - self.stretch_start)
            self.stretch_start, self.stretch_since = end, now
            return share

    def stretch(self, seconds):
        """The next `seconds` of the recording's own frames since the count's start or the last
        stretch: their audible share; the holes in them, each as the clock's moment it began
        (None before the count has started) and its length in seconds; and how late, against
        the recording's start, the earliest of its chunks since the last stretch came (steady
        while no frame is lost, later by those lost). Waits, bounded, for the recording to hold
        the whole stretch: blocks it never hands over count as silent."""
        with self.changed:
            end = self.stretch_start + round(seconds * RATE / BLOCK_FRAMES)
            blocks = self._blocks_until(end)
            holes = []
            for offset, loud in enumerate(blocks + b"\1"):
                if not loud and (offset == 0 or blocks[offset - 1]):
                    began = offset
                elif loud and offset > 0 and not blocks[offset - 1]:
                    at = (None if self.count_base is None else self.start + (
                        self.count_base + (self.stretch_start + began) * BLOCK_FRAMES) / RATE)
                    holes.append((at, (offset - began) * BLOCK_FRAMES / RATE))
            late = (self.least_bound - self.start if math.isfinite(self.least_bound)
                    and self.start is not None else math.inf)
            self.least_bound = math.inf
            self.stretch_start, self.stretch_since = end, time.monotonic()
            return sum(blocks) / len(blocks), holes, late

    def _blocks_until(self, end):
        """The count's blocks from the stretch's start to `end`, once the recording holds them or
        DELIVERY_BOUND has passed, those it does not hold by then silent. With the lock held."""
        deadline = time.monotonic() + DELIVERY_BOUND
        while len(self.blocks) < end and self.process.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            self.changed.wait(left)
        blocks = bytes(self.blocks[self.stretch_start:end])
        return blocks + bytes(end - self.stretch_start - len(blocks))
