"""Click-to-sound: from asking a player for playback to the first audible sample on the sink,
with the station's own answer to a request made at the same moment."""

import random
import threading
import time

from processes import BenchError, log
from recorder import SOUND_BOUND, Monitor
from stage import Stage
from station import WarmStation, station_answer

# Icecast hands a new listener its first bytes only at the next block from its source, here every
# 0.35 s: a request that comes a little sooner may be answered a whole block sooner, or not at all
# sooner. Each click waits a random part of this first, so that no player keeps one phase to the
# blocks from round to round (a run follows the last one's sound at fixed delays).
BLOCK_PHASE = 0.5


class ClickToSound(Stage):
    """Clicks timed on the stage, through a recorder of their own."""

    def click(self, ask, host, result):
        """Asks for playback through `ask` (which returns the moment it asked); puts the seconds
        to the first sound in result["click"], in result["station"] those of the station alone,
        asked at the same moment, and in result["station_warm"] those of the mount alone asked
        at that moment on a connection opened before the wait."""
        self.monitor.wait_silence()
        warm = WarmStation(host)
        time.sleep(random.uniform(0, BLOCK_PHASE))
        precise = Monitor(self.processes, self.env, self.sink, "parec-click", latency_ms=10)
        station = {}

        def probe(key, answer):
            try:
                station[key] = answer()
            except (BenchError, OSError) as error:
                log(f"  the station alone ({key}): {error}")

        probers = [threading.Thread(target=probe, args=args, name=f"station {args[0]}")
                   for args in (("station", lambda: station_answer(host)),
                                ("station_warm", warm.answer))]
        try:
            precise.arm()
            for prober in probers:
                prober.start()
            asked = ask()
            click = precise.first_sound_after(asked)
        finally:
            precise.close()
            for prober in probers:
                if prober.ident is not None:
                    prober.join(SOUND_BOUND)
            warm.close()
        if click is None:
            raise BenchError(f"no sound within {SOUND_BOUND} s of asking")
        result["click"] = click
        result.update(station)
