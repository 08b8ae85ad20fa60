#!/usr/bin/env bash
# The Windows player under Wine through what befalls the sound device, one check a run (the first
# argument): the station plays the time signal live at 96 kbps and a recorder on the private
# sink's monitor hears the player.
#   outage: after 10 s of play PulseAudio is killed, and 30 s later started again on the same
#     socket, with its null sink the default again and a new recorder on it: meanwhile the window
#     says "not playing"; the sound is back within 1 s of the server's return, and at live, its
#     delay behind the station within 1 s of the delay before the outage, not the outage's length
#     behind what the station plays, and the window no longer says "not playing";
#   close: 2 s into such an outage the window is closed: the program ends within 1 s with status 0;
#   default: a second null sink, and after 5 s of play Wine's default output set to it, as its
#     audio settings do (Wine then tells its programs of a new default device): the sound is heard
#     there within 0.5 s.
# On a failure the analyses are printed and the recordings kept.
# Usage: sound-device.sh CHECK PLAYER.exe PROBE.exe STATION-SIM FIXTURES TIME-SIGNAL
set -euo pipefail
check=$1 player=$2 probe=$3 station_sim=$4 fixtures=$5 time_signal=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/time-signal-session.sh"
case $check in
outage | close | default) ;;
*) fail "no check \"$check\"" ;;
esac
now() { date +%s.%N; }
# analyse NAME: the analysis of NAME.wav in NAME.txt.
analyse() {
  "$time_signal" analyse "$work/$1.wav" >"$work/$1.txt" 2>&1 || {
    keep_work=1
    cat "$work/$1.txt" >&2
    fail "time-signal could not analyse $1.wav"
  }
}
value() { awk -v name="$2" '$1 == name { print $2; exit }' "$work/$1.txt"; }
number() { [[ $1 =~ ^-?[0-9.]+$ ]]; }

if [ "$check" = default ]; then
  # Before the player starts, so that Wine lists it among the devices.
  pactl load-module module-null-sink sink_name=other rate=48000 norewinds=1 \
    sink_properties=device.description=Other >/dev/null
  # Wine's own default, PulseAudio's default sink, whatever an earlier run in this prefix chose.
  wine reg delete 'HKCU\Software\Wine\Drivers\winepulse.drv' /v DefaultOutput /f \
    </dev/null >/dev/null 2>&1 || true
fi
title="Time Signal"
start_station_playing "$fixtures/time-signal-96k.mp3" "$fixtures/time-signal-128k.mp3" \
  --titles "$title" --live
before_started=$(now)
start_recording
start_player
xdotool key Return
wait_for_text "Static|$title"

if [ "$check" = default ]; then
  sleep 5
  # Wine's id of the other sink's device, from the GUID it keeps for it (its first three fields
  # little-endian).
  guid=$(wine reg query 'HKCU\Software\Wine\Drivers\winepulse.drv\devices\0,other' /v guid \
    </dev/null 2>/dev/null | tr -d '\r' | awk '$1 == "guid" { print $3 }')
  [ ${#guid} = 32 ] || fail "Wine does not list the second sink (guid \"$guid\")"
  b() { echo "${guid:$((2 * $1)):2}"; }
  id="{0.0.0.00000000}.{$(b 3)$(b 2)$(b 1)$(b 0)-$(b 5)$(b 4)-$(b 7)$(b 6)-${guid:16:4}-${guid:20}}"
  parec -d other.monitor --raw --format=s16le --rate=48000 --channels=1 --latency-msec=20 \
    >"$work/other.raw" 2>>"$work/recorder.log" &
  other_recorder=$!
  pids+=("$other_recorder")
  other_started=$(now)
  sleep 1
  # From before the change: the time Wine's reg takes to start counts against the player.
  changed=$(now)
  wine reg add 'HKCU\Software\Wine\Drivers\winepulse.drv' /v DefaultOutput /d "$id" /f \
    </dev/null >/dev/null 2>&1 || fail "could not make $id Wine's default output"
  sleep 3
  kill "$other_recorder"
  wait "$other_recorder" 2>/dev/null || true
  sox -t raw -r 48000 -e signed -b 16 -c 1 "$work/other.raw" -r 44100 "$work/other.wav" ||
    fail "could not write the recording to $work/other.wav"
  analyse other
  first_sound=$(value other first_sound_s)
  number "$first_sound" || {
    keep_work=1
    fail "default: nothing heard on the new default device in the 3 s after the change"
  }
  moved=$(awk -v s="$first_sound" -v o="$other_started" -v c="$changed" \
    'BEGIN { printf "%.2f", o + s - c }')
  echo "the sound moved to the new default device ${moved} s after the change"
  awk -v m="$moved" 'BEGIN { exit !(m >= 0) }' || {
    keep_work=1
    fail "default: the new default device played ${moved#-} s before the change"
  }
  awk -v m="$moved" 'BEGIN { exit !(m <= 0.5) }' || {
    keep_work=1
    fail "default: the sound moved ${moved} s after the change, more than 0.5 s"
  }
  echo "sound device, default: ok"
  exit 0
fi

sleep 10
outage_started=$(now)
stop_sound_server
echo "the sound server killed after $(recorded_seconds) s of the recording"
save_recording "$work/before.wav"

if [ "$check" = close ]; then
  sleep 2
  started=$(date +%s%N)
  wine "$probe" close
  for _ in $(seq 20); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$player_pid" 2>/dev/null; then
    fail "close during the outage: still running a second after"
  fi
  status=0
  wait "$player_pid" || status=$?
  echo "close during the outage: ended in $((($(date +%s%N) - started) / 1000000)) ms" \
    "with status $status"
  [ "$status" = 0 ] || fail "close during the outage: ended with status $status"
  echo "sound device, close: ok"
  exit 0
fi

wait_for_text "Static|not playing"
echo "the window says \"not playing\" $(awk -v s="$outage_started" -v n="$(now)" \
  'BEGIN { printf "%.1f", n - s }') s into the outage"
sleep "$(awk -v s="$outage_started" -v n="$(now)" 'BEGIN { r = 30 - (n - s); print (r > 0 ? r : 0) }')"
start_sound_server
returned=$(now)
after_started=$(now)
start_recording
sleep 10
save_recording "$work/after.wav"

analyse before
analyse after
failures=()
before_offset=$(value before offset_last_ms)
after_offset=$(value after offset_first_ms)
first_sound=$(value after first_sound_s)
if ! number "$before_offset"; then
  failures+=("nothing of the station heard before the outage")
elif ! number "$first_sound" || ! number "$after_offset"; then
  failures+=("nothing of the station heard in the 10 s after the server's return")
else
  back=$(awk -v s="$first_sound" -v a="$after_started" -v r="$returned" \
    'BEGIN { printf "%.2f", a + s - r }')
  # Each recording's offsets are from its own start; a period of the signal is 64 s.
  grown=$(awk -v b="$before_offset" -v bs="$before_started" -v a="$after_offset" \
    -v as="$after_started" 'BEGIN {
      d = (a + as * 1000) - (b + bs * 1000)
      while (d > 32000) d -= 64000
      while (d <= -32000) d += 64000
      printf "%.0f", d }')
  echo "sound back ${back} s after the server; the delay behind the station grew by ${grown} ms"
  awk -v b="$back" 'BEGIN { exit !(b <= 1.0) }' ||
    failures+=("the sound came back ${back} s after the server, more than 1 s")
  awk -v g="$grown" 'BEGIN { exit !(g <= 1000 && g >= -1000) }' ||
    failures+=("the delay behind the station changed by ${grown} ms across the outage")
fi
if texts | grep -qF "Static|not playing"; then
  failures+=("the window still says \"not playing\" 10 s after the sound came back")
fi
if [ "${#failures[@]}" != 0 ]; then
  keep_work=1
  grep -v '^\(silence\|segment\|event\) ' "$work/before.txt" "$work/after.txt" >&2
  fail "outage: $(printf '%s; ' "${failures[@]}")the recordings are in $work"
fi
echo "sound device, outage: ok"
