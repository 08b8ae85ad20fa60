#!/usr/bin/env bash
# The Windows player end to end under Wine, in a network and mount namespace of its own
# (tests/network/with-private-network.sh), so that the station's fixed ports are its own: Xvfb for
# the screen, a private PulseAudio null sink for the sound (Wine reaches it through PULSE_SERVER),
# the station simulator on 127.0.0.1 at the player's two ports playing 440 and 660 Hz tones.
#   Return plays the 96 kbps stream at 440 Hz, Tab Return the 128 kbps one at 660 Hz; the station's
#   name and the title are in the window, and its screenshot shows them; a station that is gone
#   brings the failure box with its code; a second start leaves the first alone and ends with 0;
#   the media keys stop and play again, and play while playing changes nothing; the session's end
#   leaves nothing playing and ends the program with status 0 within a second.
# Usage: window-end-to-end.sh PLAYER.exe PROBE.exe STATION-SIM FIXTURES
set -euo pipefail
player=$1 probe=$2 station_sim=$3 fixtures=$4
here=$(cd "$(dirname "$0")" && pwd)

source "$here/desktop-session.sh"

# A station that is gone: the box with the engine's code for a refused connection.
start_player
xdotool key Return
for _ in $(seq 100); do wine "$probe" box >"$work/box.txt" 2>/dev/null && break; sleep 0.1; done
grep -q "Can't play the stream" "$work/box.txt" && grep -q "(error code: 2)" "$work/box.txt" ||
  fail "no failure box: $(cat "$work/box.txt")"
texts | grep -qx 'Static|not playing' || fail "the status line does not read not playing"
xdotool key Return
wine "$probe" close
wait "$player_pid" || fail "the program ended with status $?"

start_station

# The share of a part of a screenshot that is dark.
dark() { convert "$1" -crop "$2" -threshold 40% -format '%[fx:1-mean]' info:; }
start_player
# Shown is not yet painted: the idle picture is taken once the window's cream is on the screen
# where the title line lies, not the screen's black.
title_place=$(wine "$probe" places | tr -d '\r' | grep -F "Static||" | tail -n 1 | cut -d'|' -f3)
[ -n "$title_place" ] || fail "no place for the empty title line"
for _ in $(seq 50); do
  import -window root "$work/idle.png"
  awk -v d="$(dark "$work/idle.png" "$title_place")" 'BEGIN { exit !(d < 0.5) }' && break
  sleep 0.1
done
xdotool key Return
wait_for_text 'Static|Dizod Evod Erizud'
wait_for_text 'Static|Tone - First'
sleep 1
got=$(pitch 2)
near "$got" 440 || fail "96 kbps: heard ${got:-nothing} Hz, not 440"
import -window root "$work/playing.png"
# The status line (Label4) and the title line (Label10) on the screen: dark text where there was
# only the window's cream and the logo before.
places=$(wine "$probe" places | tr -d '\r')
for line in "Dizod Evod Erizud" "Tone - First"; do
  place=$(grep -F "Static|$line|" <<<"$places" | cut -d'|' -f3)
  [ -n "$place" ] || fail "no place for \"$line\""
  before=$(dark "$work/idle.png" "$place") after=$(dark "$work/playing.png" "$place")
  awk -v b="$before" -v a="$after" 'BEGIN { exit !(a > b + 0.001) }' ||
    fail "no new text on the screen at $place ($before, then $after)"
done

# One player per session: a second start brings the first to the front and ends with 0.
timeout 10 wine "$player" || fail "a second start ended with status $?"
[ "$(texts | grep -c '^TForm1|')" = 1 ] || fail "a second window opened"

xdotool key Tab Return
wait_for_text 'Static|Tone - First'
sleep 1.5
got=$(pitch 2)
near "$got" 660 || fail "128 kbps: heard ${got:-nothing} Hz, not 660"

# The media keys, as MPRIS on Linux: Stop frees the stream, the status line reads "not playing",
# the title line is cleared; Play/Pause plays the quality last chosen.
silent() {
  pitch 1 >/dev/null
  awk -v rms="$(loudness)" 'BEGIN { exit !(rms < 0.001) }'
}
wine "$probe" stop
silent || fail "still playing after the stop key"
texts | grep -qx 'Static|not playing' || fail "the stop key: the status line does not read not playing"
texts | grep -q 'Static|Tone - First' && fail "the stop key left the title"
wine "$probe" play-pause
wait_for_text 'Static|Tone - First'
sleep 1.5
got=$(pitch 2)
near "$got" 660 || fail "the play key: heard ${got:-nothing} Hz, not 660"
# Play while playing changes nothing: no new connection, whose first status screen readers would
# hear announced.
wine "$probe" live-regions 2 >"$work/live.txt" 2>&1 &
watcher=$!
for _ in $(seq 50); do grep -q '^watching' "$work/live.txt" && break; sleep 0.1; done
wine "$probe" play
wait "$watcher" || fail "no live-region watcher: $(cat "$work/live.txt")"
grep -q 'sangana konek' "$work/live.txt" && fail "the play key while playing connected again"

# The session's end stops everything and ends the program, with status 0, within a second.
started=$(date +%s%N)
wine "$probe" end-session || fail "the window refused the session's end"
for _ in $(seq 20); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$player_pid" 2>/dev/null && fail "the program still runs a second after the session's end"
wait "$player_pid" || fail "the program ended with status $?"
echo "ended in $((($(date +%s%N) - started) / 1000000)) ms"
silent || fail "still playing after the session's end"
echo "window end to end: ok"
