"""A reference beside the player: a second null sink on the same sound server, a tone played
into it by a client with the player's own buffer lengths, and its monitor recorded as the
player's sink's is. A hole in the player's sound that the reference has at the same moment is
the server's or the machine's; one it has alone is the player's."""

import subprocess
import time

from processes import BenchError, alive, wait_for
from recorder import RATE, SOUND_BOUND, Monitor

SINK = "dizodreference"
TONE_HZ = 880
# The null sink as tools/loopback-services loads the player's on each server.
SINK_OPTIONS = {"pulse": ["rate=44100", "channels=2", "norewinds=1"],
                "pipewire": ["channels=2"]}
# The lengths the engine asks of its PulseAudio stream (audio-lib/src/output/PulseOutput.cpp),
# in bytes of 16-bit stereo: two requests of 16000 frames held, playing from 8192. FFmpeg's
# PulseAudio output asks for them as given, without the server adjusting them.
FRAME_BYTES = 4
HELD_BYTES = 2 * 16000 * FRAME_BYTES
REQUEST_BYTES = 16000 * FRAME_BYTES
PREBUFFER_BYTES = 8192 * FRAME_BYTES
PACTL_BOUND = 10


class ReferenceTone:
    """The second sink, FFmpeg's sine playing into it, and `monitor`, its recording at
    `latency_ms` (the server's default when None)."""

    def __init__(self, processes, env, server, player_sink, latency_ms=None):
        self.processes = processes
        self.env = env
        self.pactl("load-module", "module-null-sink", f"sink_name={SINK}", *SINK_OPTIONS[server])
        # The player plays into the default sink, which the new one must not have taken.
        self.pactl("set-default-sink", player_sink)
        if (default := self.pactl("get-default-sink").strip()) != player_sink:
            raise BenchError(f"the default sink is {default}, not the player's {player_sink}")
        self.tone = processes.start(
            "reference-tone",
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-f", "lavfi",
             "-i", f"sine=frequency={TONE_HZ}:sample_rate={RATE}", "-ac", "2", "-f", "pulse",
             "-buffer_size", str(HELD_BYTES), "-minreq", str(REQUEST_BYTES), "-prebuf",
             str(PREBUFFER_BYTES), "-device", SINK, "Reference tone"], env)
        self.monitor = Monitor(processes, env, SINK, "parec-reference", latency_ms)
        asked = time.monotonic()
        try:
            wait_for("the reference tone on its sink",
                     lambda: alive(self.tone, "the reference tone's ffmpeg")
                     and self.monitor.last_loud > asked, SOUND_BOUND)
        except BenchError:
            self.close()
            raise

    def pactl(self, *words):
        done = subprocess.run(["pactl", *words], env=self.env, capture_output=True, text=True,
                              timeout=PACTL_BOUND)
        if done.returncode != 0:
            raise BenchError(f"pactl {' '.join(words)}: {done.stderr.strip()}")
        return done.stdout

    def alive(self):
        alive(self.tone, "the reference tone's ffmpeg")
        alive(self.monitor.process, "the reference's recorder")

    def close(self):
        self.monitor.close()
        self.processes.stop(self.tone)
