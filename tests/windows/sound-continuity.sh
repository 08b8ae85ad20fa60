#!/usr/bin/env bash
# The Windows player heard under Wine as a listener hears it, one check a run (the first
# argument): the station plays the time signal (tones that map every moment to the station's
# time), a recorder on the private sink's monitor hears everything from before the key press to
# the end, and time-signal's analysis of the recording says what was lost, heard twice or late.
#   96, 128: Return (96 kbps) or Tab Return (128 kbps), then 60 s of play: no silence of 20 ms
#     or more after the first sound, nothing heard twice, nothing skipped;
#   cut: 96 kbps, 15 s of play, every listener cut, 15 s more: no silence, under 20 ms heard
#     twice or skipped, the delay behind the station the same within 20 ms;
#   stall: 96 kbps, 15 s of play, no byte for 3 s and then all of them at once, 15 s more: no
#     silence, nothing heard twice, nothing skipped.
# On a failure the analysis is printed and the recording kept.
# Usage: sound-continuity.sh CHECK PLAYER.exe PROBE.exe STATION-SIM FIXTURES TIME-SIGNAL
set -euo pipefail
check=$1 player=$2 probe=$3 station_sim=$4 fixtures=$5 time_signal=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/time-signal-session.sh"
case $check in
96 | cut | stall) keys=(Return) ;;
128) keys=(Tab Return) ;;
*) fail "no check \"$check\"" ;;
esac

title="Time Signal"
start_station_playing "$fixtures/time-signal-96k.mp3" "$fixtures/time-signal-128k.mp3" \
  --titles "$title" --live
start_recording
start_player
xdotool key "${keys[@]}"
echo "pressed ${keys[*]} at $(recorded_seconds) s of the recording"
wait_for_text "Static|$title"
case $check in
96 | 128) sleep 60 ;;
cut | stall)
  sleep 15
  if [ "$check" = cut ]; then fault=(cut); else fault=(stall 3000); fi
  station_command "${fault[@]}"
  fault_at=$(recorded_seconds)
  echo "${fault[*]} at $fault_at s of the recording"
  sleep 15
  ;;
esac
recording=$work/recording.wav
stop_recording "$recording"

"$time_signal" analyse "$recording" >"$work/analysis.txt" 2>&1 ||
  {
    keep_work=1
    cat "$work/analysis.txt" >&2
    fail "time-signal could not analyse $recording"
  }
value() { awk -v name="$1" '$1 == name { print $2; exit }' "$work/analysis.txt"; }
# at_most NAME LIMIT: the analysis's NAME is a number no greater than LIMIT.
at_most() {
  local got
  got=$(value "$1")
  awk -v got="$got" -v limit="$2" 'BEGIN { exit !(got ~ /^[0-9.]+$/ && got <= limit) }' ||
    failures+=("$1 is ${got:-missing}, more than $2")
}
failures=()
first_sound=$(value first_sound_s)
if ! awk -v s="$first_sound" 'BEGIN { exit !(s ~ /^[0-9.]+$/) }'; then
  failures+=("nothing heard")
elif [ -n "${fault_at:-}" ] && ! awk -v s="$first_sound" -v f="$fault_at" 'BEGIN { exit !(s < f) }'
then
  failures+=("the first sound came at $first_sound s, after the ${fault[0]} at $fault_at s")
fi
at_most silences 0
# A silence that runs to the recording's end is no gap to the analysis: the sound must last to it.
awk -v last="$(value last_sound_s)" -v total="$(value recording_s)" \
  'BEGIN { exit !(last ~ /^[0-9.]+$/ && total - last < 0.02) }' ||
  failures+=("the sound ended at $(value last_sound_s) s of $(value recording_s) s")
case $check in
cut)
  # Under 20 ms: the analysis gives tenths.
  at_most repeated_ms 19.9
  at_most skipped_ms 19.9
  first=$(value offset_first_ms) last=$(value offset_last_ms)
  drift=$(awk -v a="$first" -v b="$last" 'BEGIN {
    if (a ~ /^-?[0-9.]+$/ && b ~ /^-?[0-9.]+$/) print b - a }')
  awk -v d="$drift" 'BEGIN { exit !(d != "" && d <= 20 && d >= -20) }' ||
    failures+=("the delay behind the station changed by ${drift:-an unknown amount} ms")
  ;;
*)
  at_most repeated_ms 0
  at_most skipped_ms 0
  ;;
esac

if [ "${#failures[@]}" != 0 ]; then
  keep_work=1
  cat "$work/analysis.txt" >&2
  fail "$check: $(printf '%s; ' "${failures[@]}")the recording is $recording"
fi
grep -v '^\(silence\|segment\|event\) ' "$work/analysis.txt"
echo "sound continuity, $check: ok"
