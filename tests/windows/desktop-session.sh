# Sourced by the Windows desktop tests: a desktop of their own for a Windows program under Wine,
# in the network and mount namespace that tests/network/with-private-network.sh gives them.
# Xvfb with openbox, a private PulseAudio null sink (Wine reaches it through PULSE_SERVER), the
# desktop tests' own Wine prefix (DIZOD_DESKTOP_PREFIX, made once) unless WINEPREFIX names
# another, and the helpers below. Everything started here ends with the test.
if [ "${DIZOD_PRIVATE_NETWORK:-0}" != 1 ]; then
  echo "SKIPPED: needs a network namespace of its own (root)"
  exit 0
fi
# Wine keeps its server's sockets under /tmp/.wine-UID: a folder of its own there gives this
# namespace a Wine server of its own, whose sockets are on this namespace's loopback. X's sockets
# are the namespace's own already; /tmp itself stays, as the checkout may lie in it.
wine_sockets=/tmp/.wine-$(id -u)
mkdir -p "$wine_sockets"
mount -t tmpfs -o mode=0700 tmpfs "$wine_sockets"
work=$(mktemp -d)
pids=()
# Set by a test that leaves its work folder behind for a look after a failure.
keep_work=0
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  restore_desktop_settings
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  if [ "$keep_work" = 1 ]; then
    echo "kept $work" >&2
  else
    rm -rf "$work"
  fi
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

# The desktop's settings (dpi, colours) in the prefix, which the desktop tests share: each value a
# test changes is saved beside the prefix first and put back when the test ends, or, should the
# test have been killed, when the next one starts. Wine reads them when its server starts.
saved_settings=$WINEPREFIX.saved-settings
restart_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p60 >/dev/null 2>&1 </dev/null
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}
# desktop_setting KEY NAME TYPE VALUE; restart_wine applies it. Wine's programs read their
# standard input: none is given to them here, as these run inside loops that read theirs.
desktop_setting() {
  local old
  if ! grep -qF "$1|$2|" "$saved_settings" 2>/dev/null; then
    old=$(wine reg query "$1" /v "$2" 2>/dev/null </dev/null | tr -d '\r' |
      sed -n "s/^ *$2 *[A-Z_]\+ *//p" || true)
    if [ -n "$old" ]; then
      echo "$1|$2|$3|$old" >>"$saved_settings"
    else
      echo "$1|$2||" >>"$saved_settings"
    fi
  fi
  # A Wine server still starting, on a busy machine, now and then fails a first call.
  for _ in 1 2 3; do
    wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >/dev/null 2>&1 </dev/null && return
    sleep 1
  done
  fail "could not set $2 to $4"
}
restore_desktop_settings() {
  [ -f "$saved_settings" ] || return 0
  local key name type value
  while IFS='|' read -r key name type value; do
    if [ -n "$type" ]; then
      wine reg add "$key" /v "$name" /t "$type" /d "$value" /f >/dev/null 2>&1 </dev/null || true
    else
      wine reg delete "$key" /v "$name" /f >/dev/null 2>&1 </dev/null || true
    fi
  done <"$saved_settings"
  # The server writes the registry to the prefix as it ends.
  wineserver -k 2>/dev/null || true
  wineserver -w
  rm -f "$saved_settings"
}
if [ -f "$saved_settings" ]; then
  restore_desktop_settings
  restart_wine
fi

# A display number of its own, so that no other X server's lock file is in the way.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
# A window manager: without one, Wine waits two seconds for every closed window to be withdrawn.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)

pulse=$work/pulse
mkdir -p "$pulse"
# sink_options, set before this file is sourced, are added to the null sink's.
XDG_RUNTIME_DIR=$pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disable-shm=yes -L "module-null-sink sink_name=sink rate=48000${sink_options:+ $sink_options}" \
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
# The recorder for a whole run: attached to the sink's monitor before the sound begins and kept
# on until stop_recording, as a null sink with nothing attached renders ahead and a recorder
# attached late first hears that silence. Its small latency makes the sink render as it plays and
# the recording grow as it does, so that recorded_seconds tells where in it a moment falls.
start_recording() {
  parec -d sink.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 \
    >"$work/recording.raw" 2>"$work/recorder.log" &
  recorder_pid=$!
  pids+=("$recorder_pid")
  for _ in $(seq 50); do [ -s "$work/recording.raw" ] && return; sleep 0.1; done
  fail "the recorder heard nothing from the sink"
}
recorded_seconds() {
  awk -v bytes="$(stat -c %s "$work/recording.raw")" 'BEGIN { printf "%.2f\n", bytes / 96000 }'
}
# stop_recording WAV: ends the recorder and writes what it heard to WAV at the stations' 44.1 kHz,
# through sox's resampler, finer than the sound server's.
stop_recording() {
  kill "$recorder_pid"
  wait "$recorder_pid" 2>/dev/null || true
  sox -t raw -r 48000 -e signed -b 16 -c 1 "$work/recording.raw" -r 44100 "$1" ||
    fail "could not write the recording to $1"
}
near() { awk -v got="$1" -v want="$2" 'BEGIN { exit !(got > want * 0.97 && got < want * 1.03) }'; }
texts() { wine "$probe" texts | tr -d '\r'; }

# The window's caption, from the build's identity file.
caption=$(sed -n 's/^caption=//p' "${DIZOD_IDENTITY:?}")
start_player() {
  wine "$player" >"$work/player.log" 2>&1 &
  player_pid=$!
  pids+=("$player_pid")
  for _ in $(seq 100); do texts | grep -q '^TForm1|' && break; sleep 0.1; done
  # Keys go to the window with the X focus.
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name "^$caption\$" windowfocus \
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


# The station on 127.0.0.1 at the player's ports, from the build's station-ports file: 96 kbps
# at 440 Hz, 128 kbps at 660 Hz. Arguments are passed on to the simulator, after its own: other
# titles, for one.
read -r port_96 port_128 <"${DIZOD_STATION_PORTS:?}"
start_station() {
  start_station_playing "$fixtures/tone-440-96k.mp3" "$fixtures/tone-660-128k.mp3" \
    --titles "Tone - First" "$@"
}
# start_station_playing MP3-96 MP3-128 [ARGUMENTS...]: the station playing other files, 96 kbps
# then 128 kbps, with its standard input on a fifo that station_command writes to; this shell
# holds the fifo open, so the simulator reads no end of it while the test runs.
start_station_playing() {
  local file_96=$1 file_128=$2
  shift 2
  mkfifo "$work/station.in"
  exec {station_in}<>"$work/station.in"
  "$station_sim" --port "$port_96" --file "$file_96" --bitrate 96 \
    --port "$port_128" --file "$file_128" --bitrate 128 "$@" \
    <"$work/station.in" >"$work/station.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do grep -q "$port_128" "$work/station.log" && return; sleep 0.1; done
  fail "the station did not start"
}
# station_command COMMAND...: one command to the simulator (cut, stall MS, ...), once it has
# answered "ok COMMAND".
station_command() {
  local answered
  answered=$(grep -cxF "ok $*" "$work/station.log" || true)
  echo "$*" >&"$station_in"
  for _ in $(seq 50); do
    [ "$(grep -cxF "ok $*" "$work/station.log")" -gt "$answered" ] && return
    sleep 0.1
  done
  fail "the station did not take \"$*\""
}

# The sound server going away and coming back, as a crash and a restart would have it.
# stop_sound_server: kills the session's PulseAudio, found by its socket, and waits for its end.
stop_sound_server() {
  local pid
  pid=$(pgrep -f -- "socket=$pulse/native" | head -n 1 || true)
  [ -n "$pid" ] || fail "no sound server on $pulse/native"
  kill -KILL "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  fail "the sound server did not end"
}
# start_sound_server: a new PulseAudio on the same socket, with the session's null sink made again
# and its default, as at the session's start; returns once it answers.
start_sound_server() {
  XDG_RUNTIME_DIR=$pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --disable-shm=yes -L "module-null-sink sink_name=sink rate=48000${sink_options:+ $sink_options}" \
    -L "module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
    -L "module-always-sink" >>"$work/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 250); do
    pactl set-default-sink sink >/dev/null 2>&1 && return
    sleep 0.02
  done
  fail "the sound server did not come back"
}
# save_recording WAV: as stop_recording, also when the recorder has ended with its server.
save_recording() {
  kill "$recorder_pid" 2>/dev/null || true
  wait "$recorder_pid" 2>/dev/null || true
  sox -t raw -r 48000 -e signed -b 16 -c 1 "$work/recording.raw" -r 44100 "$1" ||
    fail "could not write the recording to $1"
}
