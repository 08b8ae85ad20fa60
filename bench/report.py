"""The table the bench prints, with the lines that follow it: every player's figures, ours
against the peers, by what ours remember, and the first starts."""

import os
import statistics

from first_start import DROP_CACHES, START_PARTS, STARTERS
from players import MEMORY_VARIANTS, OURS, PEERS, TITLES
from resource_use import WINE
from station import BURST_BYTES, RTT


def figures(results, key, scale=1.0):
    return [r[key] * scale for r in results if r is not None and key in r]


def spread(values, digits):
    if not values:
        return "—"
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}–{max(values):.{digits}f})")


def paired(ours, other, key, combine):
    """combine(ours, other) for each round where both have the figure."""
    return [combine(a[key], b[key]) for a, b in zip(ours, other)
            if a is not None and b is not None and key in a and key in b]


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def best_peer(results, peers):
    """Per round, the peer with the shortest click-to-sound, as a result of its own."""
    best = []
    for runs in zip(*(results[p] for p in peers)):
        clicks = [r["click"] for r in runs if r is not None]
        best.append({"click": min(clicks)} if clicks else None)
    return best


def after_first_byte(results):
    return [(r["click"] - r["station"]) * 1000 for r in results
            if r is not None and "station" in r]


def after_warm_station(results):
    return [(r["click"] - r["station_warm"]) * 1000 for r in results
            if r is not None and "station_warm" in r]


def report(players, results, failures, load, runs, pipewire):
    lines = []
    out = lines.append
    near, far = results["near"], results["far"]
    peers = [p for p in PEERS if p in players]
    ours = [p for p in OURS if p in players]
    out(f"Loopback Icecast, 128 kbps MP3 tone, burst {BURST_BYTES} bytes; {runs} rounds "
        f"interleaved ({', '.join(TITLES[p] for p in players)}; each once directly, then once "
        f"through a {RTT * 1000:.0f} ms round trip), after a warm-up round; {os.cpu_count()} "
        f"cores, load average {min(load):.1f}–{max(load):.1f} during the run.")
    out("Median (min–max). Click-to-sound ends at the first audible sample on the sink's monitor "
        "and starts at: the engine driver's BASS_StreamCreateURL call; the Return key press on "
        "DErezoZave's focused 128 kbps button; mpv's `loadfile` command to the running, idle "
        "mpv; the start of gst-launch-1.0, which cannot be asked once running, given the mount "
        "itself, as it cannot read the playlist (one request fewer); the D-Bus call "
        "Play to the running Goodvibes, its window open, the station in its list. Every player "
        "has a private session bus. CPU per minute (the scheduler's time of all threads), "
        "wake-ups (their voluntary context switches) and peak RSS (VmHWM) are taken over the "
        "30 s after the first sound. DErezoZave on Wine is the Windows build, pressed as the "
        "Linux one is, playing through WASAPI into the same sink; its CPU and wake-ups are its "
        "own threads', Wine's (in the program and in Wine's own processes) are given apart "
        "below the table.")
    out("")
    out("| | " + " | ".join(TITLES[p] for p in players) + " | target |")
    out("|---" * (len(players) + 2) + "|")
    rows = [
        ("click-to-sound, ms", "click", 1000, 0, "—"),
        ("CPU s per minute played", "cpu", 1, 3, "≤ 0.25 (player)"),
        ("wake-ups per second played", "wakeups", 1, 1, "≤ 10 (players)"),
        ("peak RSS, MB", "rss", 1, 1, "≤ 20 (engine), ≤ 46 (player)"),
        ("share of the 30 s audible", "audible", 100, 1, "100 %"),
    ]
    for title, key, scale, digits, target in rows:
        out(f"| {title} | " + " | ".join(spread(figures(near[p], key, scale), digits)
                                        for p in players) + f" | {target} |")
        if key == "click":
            out("| … after the station's first audio byte, ms | " + " | ".join(
                spread(after_first_byte(near[p]), 0) for p in players)
                + " | ≤ 20 (engine, players) |")
    idle_titles = {"engine": "after free", "engine-sdl": "after free",
                   "player": "before a click", "windows": "before a click",
                   "mpv": "after stop",
                   "goodvibes": "before a click"}
    for title, key, digits, target in (("CPU ticks in 5 s idle", "idle", 0, "0"),
                                       ("wake-ups per second idle", "idle_wakeups", 1, "—")):
        out(f"| {title} | " + " | ".join(
            f"{spread(figures(near[p], key), digits)} {idle_titles[p]}"
            if p in idle_titles else "—" for p in players) + f" | {target} |")
    out(f"| click-to-sound through a {RTT * 1000:.0f} ms round trip, ms | " + " | ".join(
        spread(figures(far[p], "click", 1000), 0) for p in players)
        + " | best peer − 100 (engine, player) |")
    out("| … after the station's first audio byte, ms | " + " | ".join(
        spread(after_first_byte(far[p]), 0) for p in players) + " | — |")
    if "windows" in players:
        runs = near["windows"]
        out("| … Wine's own threads, wake-ups per second | " + " | ".join(
            spread(figures(runs, "wine_wakeups"), 1) if p == "windows" else "—"
            for p in players) + " | — |")
        out("| … Wine's own threads, CPU s per minute | " + " | ".join(
            spread(figures(runs, "wine_cpu"), 3) if p == "windows" else "—"
            for p in players) + " | — |")
    out("")
    if any(pipewire.values()):
        runs_on_pipewire = max(len(r) for r in pipewire.values())
        out(f"On PipeWire (pipewire, WirePlumber and pipewire-pulse, a null sink), "
            f"{runs_on_pipewire} rounds after those above, directly: "
            + "; ".join(f"{TITLES[p]}: after the station's first audio byte "
                        f"{spread(after_first_byte(pipewire[p]), 0)} ms, wake-ups per second "
                        f"played {spread(figures(pipewire[p], 'wakeups'), 1)}, CPU s per minute "
                        f"{spread(figures(pipewire[p], 'cpu'), 3)}, audible "
                        f"{spread(figures(pipewire[p], 'audible', 100), 1)} %"
                        for p in pipewire) + ".")
        out("")
    for route, title in (("near", "directly"), ("far", f"through the {RTT * 1000:.0f} ms round "
                                                         "trip")):
        alone = [r["station"] * 1000 for p in players for r in results[route][p]
                 if r is not None and "station" in r]
        out(f"The station alone {title} (the playlist, then the mount up to its first audio "
            f"byte, asked beside each click), ms: {spread(alone, 0)}.")
        warm = [r["station_warm"] * 1000 for p in players for r in results[route][p]
                if r is not None and "station_warm" in r]
        out(f"The station alone {title} on a connection opened before the click (the mount up "
            f"to its first audio byte), ms: {spread(warm, 0)}.")
    for name in ours:
        title = TITLES[name][0].upper() + TITLES[name][1:]
        for route, way in (("near", "directly"), ("far", f"through the {RTT * 1000:.0f} ms "
                                                          "round trip")):
            out(f"{title} {way} less the station alone on a connection opened before the click, "
                "ms, round by round: "
                f"{spread(after_warm_station(results[route][name]), 0)} (target ≤ 20).")
    if "engine" in players:
        for route, title in (("near", ""), ("far", f" through the {RTT * 1000:.0f} ms round "
                                                   "trip")):
            engine = [r for r in results[route]["engine"] if r is not None and "station" in r]
            parts = [
                ("the station", [r["station"] for r in engine]),
                ("identification (the create call less the station)",
                 [r["create"] - r["station"] for r in engine]),
                ("buffering wait", [r["buffering"] for r in engine]),
                ("output to sink", [r["output"] for r in engine]),
            ]
            out(f"Engine click-to-sound in parts{title}, ms: " + ", ".join(
                f"{part} {spread([v * 1000 for v in values], 0)}" for part, values in parts)
                + ".")
        engine = near["engine"]
        out("Buffer at the first poll after the create call, bytes held of the capacity: "
            f"{spread(figures(engine, 'held'), 0)} of {spread(figures(engine, 'capacity'), 0)}; "
            "play starts above 75 %.")
    if "engine" in players and "player" in players:
        out("DErezoZave less the engine driver, CPU s per minute, round by round: "
            f"{spread(paired(near['player'], near['engine'], 'cpu', lambda a, b: a - b), 3)} "
            "(target ≤ 0.03).")
    if peers:
        best = best_peer(far, peers)
        for name in ours:
            title = TITLES[name][0].upper() + TITLES[name][1:]
            # Icecast answers a new listener at its source's next block, so that a round gains
            # the round trip or nothing by its phase: the mean over many rounds is the lead.
            leads = paired(far[name], best, 'click', lambda a, b: (a - b) * 1000)
            mean = f"{statistics.mean(leads):.0f}" if leads else "—"
            out(f"{title} less the best peer through the {RTT * 1000:.0f} ms round trip, "
                f"ms: mean {mean} over {len(leads)} rounds, round by round {spread(leads, 0)} "
                f"(target: mean ≤ −{RTT * 1000:.0f}).")
    out("")
    out("Wake-ups per second and CPU ms per minute played, by thread name (median over the "
        "rounds; threads of one name added up; under 0.1 wake-ups and 1 ms left out):")
    out("")
    for name in players:
        runs = [r["threads"] for r in near[name] if r is not None and "threads" in r]
        threads = {thread for run in runs for thread in run}
        rates = {thread: (statistics.median(run.get(thread, (0.0, 0.0))[0] for run in runs),
                          statistics.median(run.get(thread, (0.0, 0.0))[1] for run in runs))
                 for thread in threads}
        for title, wine in ((TITLES[name], False), (f"{TITLES[name]}, Wine's own", True)):
            shown = sorted(((wakes, cpu, thread.removeprefix(WINE))
                            for thread, (wakes, cpu) in rates.items()
                            if (wakes >= 0.1 or cpu >= 0.001) and thread.startswith(WINE) == wine),
                           reverse=True)
            if shown or not wine:
                out(f"- {title}: " + (", ".join(f"{thread} {wakes:.1f} ({cpu * 1000:.0f} ms)"
                                                for wakes, cpu, thread in shown) or "—"))
    out("")
    out("Ours ÷ peer, pair by pair within each round, median (min–max):")
    out("")
    out("| | click-to-sound | CPU per minute | wake-ups per second | peak RSS | click-to-sound "
        f"through {RTT * 1000:.0f} ms |")
    out("|---|---|---|---|---|---|")
    for name in ours:
        for peer in peers:
            out(f"| {TITLES[name]} ÷ {TITLES[peer]} | " + " | ".join(
                spread(paired(near[name], near[peer], key, ratio), 2)
                for key in ("click", "cpu", "wakeups", "rss"))
                + f" | {spread(paired(far[name], far[peer], 'click', ratio), 2)} |")
    memory_table(out, results, ours, peers)
    start_table(out, results["start"], [p for p in STARTERS if p in players])
    for name in failures:
        for failure in failures[name]:
            out(f"\n{TITLES[name]} failed a round: {failure}")
    return "\n".join(lines)


def memory_table(out, results, ours, peers):
    """Ours by what the cache holds: the stream address each playlist named, nothing, or an
    address the playlist no longer names."""
    if not ours:
        return
    best = best_peer(results["far"], peers) if peers else []
    kinds = [("", "remembered")] + [(f" {v}", title) for v, title in MEMORY_VARIANTS.items()]
    out("")
    out("Click-to-sound of ours by what they remember of the station (the stream address each "
        "playlist named, kept in the cache folder), ms, median (min–max):")
    out("")
    out("| | " + " | ".join(title for _, title in kinds) + " | target |")
    out("|---" * (len(kinds) + 2) + "|")
    for name in ours:
        for route, title, target in (("near", "", "—"),
                                     ("far", f" through {RTT * 1000:.0f} ms", "—")):
            out(f"| {TITLES[name]}{title} | " + " | ".join(
                spread(figures(results[route].get(name + kind, []), "click", 1000), 0)
                for kind, _ in kinds) + f" | {target} |")
        if best:
            out(f"| {TITLES[name]} through {RTT * 1000:.0f} ms less the best peer, round by round"
                " | " + " | ".join(spread(paired(results["far"].get(name + kind, []), best,
                                                 "click", lambda a, b: (a - b) * 1000), 0)
                                   for kind, _ in kinds)
                + f" | ≤ −{RTT * 1000:.0f} remembered; no slower than before otherwise |")


def start_table(out, starts, starters):
    """Launch to window on screen and to sound, cold and warm, and the player's own moments."""
    if not starters:
        return
    temperatures = [t for t in ("warm", "cold") if any(starts.get(f"{p} {t}") for p in starters)]
    out("")
    out("First start, from the launch, ms, median (min–max). Window: its first top-level window "
        "mapped on the screen (X's MapNotify); sound: the first audible sample, playback asked "
        "as soon as the program takes it (the player over MPRIS once its name is on the bus, "
        "Goodvibes over its D-Bus Play, mpv idle over its control socket; a call refused before "
        "the program serves it is asked again every 2 ms). Cold: after "
        f"`echo 3 > {DROP_CACHES}`" + ("" if "cold" in temperatures else
                                       " (not measured: this bench may not write it)") + ".")
    out("")
    out("| | " + " | ".join(TITLES[p] + (" (idle)" if p == "mpv" else "") for p in starters)
        + " | target |")
    out("|---" * (len(starters) + 2) + "|")
    for temperature in temperatures:
        for key, title, target in (("window", "window on screen", "≤ 150 warm (player)"),
                                   ("ready", "ready to be asked", "—"),
                                   ("click", "sound", "—")):
            out(f"| {title}, {temperature} | " + " | ".join(
                spread(figures(starts.get(f"{p} {temperature}", []), key, 1000), 0)
                for p in starters) + f" | {target} |")
    if "player" not in starters:
        return
    for temperature in temperatures:
        runs = [r for r in starts.get(f"player {temperature}", []) if r is not None]
        if not runs:
            continue
        parts = [("process start (/bin/true, launch to exit)", [r["exec"] for r in runs])]
        before = "exec"
        for moment, title in START_PARTS:
            parts.append((title, [r[f"at {moment}"] - (r[before] if before == "exec" else
                                                       r[f"at {before}"])
                                  for r in runs if f"at {moment}" in r]))
            before = moment
        parts.append(("window to screen (mapped)",
                      [r["window"] - r["at shown"] for r in runs if "at shown" in r]))
        parts.append(("play to sound", [r["click"] - r["ready"] for r in runs]))
        out("")
        out(f"DErezoZave's start in parts, {temperature}, ms: " + ", ".join(
            f"{title} {spread([v * 1000 for v in values], 1)}" for title, values in parts) + ".")
