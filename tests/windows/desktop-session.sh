# Sourced by the Windows desktop tests: a desktop of their own for a Windows program under Wine,
# in the network and mount namespace that tests/network/with-private-network.sh gives them.
# Xvfb with openbox, a private PulseAudio null sink (Wine reaches it through PULSE_SERVER), the
# desktop tests' own Wine prefix (DIZOD_DESKTOP_PREFIX, made once) unless WINEPREFIX names
# another, and the helpers below. Everything started here ends with the test.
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

# Another Wine server may be using the unit tests' prefix.
export WINEPREFIX=${WINEPREFIX:-${DIZOD_DESKTOP_PREFIX:?}}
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
# The RMS amplitude of what the sink played last in pitch (0 to 1).
loudness() {
  sox -t raw -r 44100 -e signed -b 16 -c 1 "$work/sound.raw" -n stat 2>&1 |
    awk '/RMS *amplitude/ { print $3 }'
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


# The station on 127.0.0.1:2012 (440 Hz, 96 kbps) and 2014 (660 Hz, 128 kbps).
start_station() {
  "$station_sim" --port 2012 --file "$fixtures/tone-440-96k.mp3" --bitrate 96 \
    --port 2014 --file "$fixtures/tone-660-128k.mp3" --bitrate 128 --titles "Tone - First" \
    >"$work/station.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q 2014 "$work/station.log" && return; sleep 0.1; done
  fail "the station did not start"
}
