#!/usr/bin/env bash
# The Windows player end to end under Wine, in a network and mount namespace of its own
# (tests/network/with-private-network.sh), so that the station's fixed ports are its own: Xvfb for
# the screen, a private PulseAudio null sink for the sound (Wine reaches it through PULSE_SERVER),
# the station simulator on 127.0.0.1:2012 and 2014 playing 440 and 660 Hz tones.
#   Return plays the 96 kbps stream at 440 Hz, Tab Return the 128 kbps one at 660 Hz; the station's
#   name and the title are in the window, and its screenshot shows them; a station that is gone
#   brings the failure box with its code; a second start leaves the first alone and ends with 0;
#   a close ends the program with status 0 within a second.
# Usage: window-end-to-end.sh PLAYER.exe PROBE.exe STATION-SIM FIXTURES
set -euo pipefail
player=$1 probe=$2 station_sim=$3 fixtures=$4
here=$(cd "$(dirname "$0")" && pwd)

if [ "${DIZOD_PRIVATE_NETWORK:-0}" != 1 ]; then
  echo "SKIPPED: needs a network namespace of its own (root)"
  exit 0
fi
# A /tmp of its own: Wine's server, Xvfb's and PulseAudio's sockets meet nothing outside.
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
work=$(mktemp -d)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
}
trap finish EXIT
fail() {
  echo "FAIL: $*" >&2
  tail -n 20 "$work"/*.log >&2 || true
  import -window root "${DIZOD_FAILED_SCREEN:-/dev/null}" 2>/dev/null || true
  exit 1
}

# The desktop tests' own prefix, made once: another Wine server may be using the unit tests'.
export WINEPREFIX=${DIZOD_DESKTOP_PREFIX:?}
source "$here/../../scripts/windows/wine-env.sh"

Xvfb :7 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=:7
# A window manager: without one, Wine waits two seconds for every closed window to be withdrawn.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

pulse=$work/pulse
mkdir -p "$pulse"
XDG_RUNTIME_DIR=$pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disable-shm=yes -L "module-null-sink sink_name=sink rate=48000" \
  -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
  -L "module-always-sink" >"$work/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$pulse/native
for _ in $(seq 50); do
  [ -S "$pulse/native" ] && pactl info >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-sink sink >/dev/null

# Records what the sink plays for `seconds` and prints the tone's rough frequency in Hz.
pitch() {
  local seconds=$1
  timeout "$seconds" parec -d sink.monitor --raw --format=s16le --rate=44100 --channels=1 \
    >"$work/sound.raw" || true
  sox -t raw -r 44100 -e signed -b 16 -c 1 "$work/sound.raw" -n stat 2>&1 |
    awk '/Rough *frequency/ { print $3 }'
}
near() { awk -v got="$1" -v want="$2" 'BEGIN { exit !(got > want * 0.97 && got < want * 1.03) }'; }
texts() { wine "$probe" texts | tr -d '\r'; }

start_player() {
  wine "$player" >"$work/player.log" 2>&1 &
  player_pid=$!
  pids+=("$player_pid")
  for _ in $(seq 100); do texts | grep -q '^TForm1|' && break; sleep 0.1; done
  # Keys go to the window with the X focus.
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Dizod Evod Erizud - 24 Jam Nonstop$' windowfocus \
      >/dev/null 2>&1 && return
    sleep 0.1
  done
  fail "the window did not open"
}
wait_for_text() {
  for _ in $(seq 100); do texts | grep -qF "$1" && return; sleep 0.1; done
  texts >&2
  fail "no \"$1\" in the window"
}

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

"$station_sim" --port 2012 --file "$fixtures/tone-440-96k.mp3" --bitrate 96 \
  --port 2014 --file "$fixtures/tone-660-128k.mp3" --bitrate 128 --titles "Tone - First" \
  >"$work/station.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q 2014 "$work/station.log" && break; sleep 0.1; done

start_player
xdotool key Return
wait_for_text 'Static|Dizod Evod Erizud'
wait_for_text 'Static|Tone - First'
sleep 1
got=$(pitch 2)
near "$got" 440 || fail "96 kbps: heard ${got:-nothing} Hz, not 440"
import -window root "$work/playing.png"
# The status and title lines' text, dark on the cream: the window's text colour is there.
dark=$(convert "$work/playing.png" -crop 340x40+300+60 -threshold 30% -format '%[fx:1-mean]' info:)
awk -v d="$dark" 'BEGIN { exit !(d > 0.01) }' || fail "no text in the status line's screenshot"

# One player per session: a second start brings the first to the front and ends with 0.
timeout 10 wine "$player" || fail "a second start ended with status $?"
[ "$(texts | grep -c '^TForm1|')" = 1 ] || fail "a second window opened"

xdotool key Tab Return
wait_for_text 'Static|Tone - First'
sleep 1.5
got=$(pitch 2)
near "$got" 660 || fail "128 kbps: heard ${got:-nothing} Hz, not 660"

started=$(date +%s%N)
wine "$probe" close
for _ in $(seq 20); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$player_pid" 2>/dev/null && fail "the program still runs a second after its close"
wait "$player_pid" || fail "the program ended with status $?"
echo "closed in $((($(date +%s%N) - started) / 1000000)) ms"
echo "window end to end: ok"
