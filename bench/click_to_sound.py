"""Click-to-sound: from asking a player for playback to the first audible sample on the sink,
with the station's own answer to a request made at the same moment."""

import random
import threading
import time

from processes import BenchError, log
from recorder import SOUND_BOUND, Monitor
from stage import Stage
from station import station_answer

# Icecast hands a new listener its first bytes only at the next block from its source, here every
# 0.35 s: a request that comes a little sooner may be answered a whole block sooner, or not at all
# sooner. Each click waits a random part of this first, so that no player keeps one phase to the
# blocks from round to round (a run follows the last one's sound at fixed delays).
BLOCK_PHASE = 0.5


class ClickToSound(Stage):
    """Clicks timed on the stage, through a recorder of their own."""

    def click(self, ask, host, result):
        """Asks for playback through `ask` (which returns the moment it asked); puts the seconds
        to the first sound in result["click"], and in result["station"] those of the station
        alone, asked at the same moment."""
        self.monitor.wait_silence()
        time.sleep(random.uniform(0, BLOCK_PHASE))
        precise = Monitor(self.processes, self.env, self.sink, "parec-click", latency_ms=10)
        station = {}

        def probe():
            try:
                station["answer"] = station_answer(host)
            except (BenchError, OSError) as error:
                log(f"  the station alone: {error}")

        prober = threading.Thread(target=probe, name="station")
        try:
            precise.arm()
            prober.start()
            asked = ask()
            click = precise.first_sound_after(asked)
        finally:
            precise.close()
            if prober.ident is not None:
                prober.join(SOUND_BOUND)
        if click is None:
            raise BenchError(f"no sound within {SOUND_BOUND} s of asking")
        result["click"] = click
        if "answer" in station:
            result["station"] = station["answer"]
