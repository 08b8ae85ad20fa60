#!/usr/bin/env bash
# The Windows player's title line under Wine against the music it names: the station plays the
# time signal live at 128 kbps with a metadata block at each whole second of its time, a title set
# in the middle of a second goes out in the block at the next whole second and so names the music
# from that second on. A recorder on the private sink's monitor hears the player throughout; the
# window's title line is read as it changes. Each title must show when its music is heard: the
# median within 50 ms and every title within 30 ms of the median. Under Wine the titles show
# 20-30 ms after their music: Wine's WASAPI counts as still held the audio played in the first
# period after the start, and lowers what it holds a period at a time. On a failure the figures
# are printed and the work kept.
# Usage: title-timing.sh PLAYER.exe PROBE.exe STATION-SIM FIXTURES TIME-SIGNAL TITLE-WATCH.exe
set -euo pipefail
player=$1 probe=$2 station_sim=$3 fixtures=$4 time_signal=$5 title_watch=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/time-signal-session.sh"
changes=10
# The station's time 0 on this shell's clock: its first port plays 96 kbps, 12000 bytes a second
# of the same time as the 128 kbps one.
station_zero() {
  local asked answered position
  asked=$EPOCHREALTIME
  echo position >&"$station_in"
  for _ in $(seq 100); do
    position=$(sed -n 's/^ok position \([0-9]*\)$/\1/p' "$work/station.log" | tail -n 1)
    [ -n "$position" ] && break
    sleep 0.02
  done
  [ -n "$position" ] || fail "the station did not say its position"
  answered=$EPOCHREALTIME
  awk -v a="$asked" -v b="$answered" -v p="$position" \
    'BEGIN { printf "%.6f", (a + b) / 2 - p / 12000 }'
}

start_station_playing "$fixtures/time-signal-96k.mp3" "$fixtures/time-signal-128k.mp3" \
  --titles "Second 0" --live --metaint 16000 --align-metadata
zero=$(station_zero)
start_recording
# The recording's start on the clock: each look at its size bounds it from above (the sink plays
# in real time, 96000 bytes a second here), and the least bound is within a chunk's hand-over.
(
  while kill -0 "$recorder_pid" 2>/dev/null; do
    echo "$EPOCHREALTIME $(stat -c %s "$work/recording.raw")"
    sleep 0.01
  done
) >"$work/recording-sizes.txt" 2>/dev/null &
pids+=($!)
start_player
(
  wine "$title_watch" 120 | while IFS= read -r line; do
    echo "$EPOCHREALTIME ${line%$'\r'}"
  done
) >"$work/shown.txt" 2>"$work/title-watch.log" &
pids+=($!)
xdotool key Tab Return
wait_for_text "Static|Second 0"
sleep 5

seconds=()
second=$(awk -v z="$zero" -v n="$EPOCHREALTIME" 'BEGIN { printf "%d", n - z + 1 }')
for ((change = 0; change < changes; change++)); do
  # In the middle of the second before the one whose block carries it.
  sleep "$(awk -v z="$zero" -v s="$second" -v n="$EPOCHREALTIME" \
    'BEGIN { w = z + s - 0.5 - n; printf "%.3f", (w > 0 ? w : 0) }')"
  station_command title "Second $second"
  seconds+=("$second")
  second=$((second + 1 + change % 2))
done
# The last title's music is heard once what the player holds ahead of it has played.
sleep 10
recording=$work/recording.wav
stop_recording "$recording"
"$time_signal" analyse "$recording" >"$work/analysis.txt" 2>&1 || {
  keep_work=1
  cat "$work/analysis.txt" >&2
  fail "time-signal could not analyse $recording"
}
start=$(awk 'NF == 2 && $2 > 0 { b = $1 - $2 / 96000; if (m == "" || b < m) m = b }
  END { printf "%.6f", m }' "$work/recording-sizes.txt")

# For each title, the moment the window showed it less the moment the sink played its second.
late=$(for s in "${seconds[@]}"; do
  shown=$(awk -v t="Second $s" 'index($0, t) && substr($0, index($0, t) + length(t)) !~ /^[0-9]/ {
    print $1; exit }' "$work/shown.txt")
  awk -v s="$s" -v shown="$shown" -v start="$start" -v zero="$zero" '
    $1 == "segment" { seg[++n] = $2 " " $3 " " $4 }
    END {
      if (shown == "") { print "none"; exit }
      for (i = 1; i <= n; i++) {
        split(seg[i], f, " ")
        base = s % 64 + f[3] / 1000
        for (turns = -3; turns <= 3; turns++) {
          at = base + turns * 64
          heard = start + at
          if (at >= f[1] - 0.01 && at <= f[2] + 0.01 && heard - (zero + s) >= -5 &&
              heard - (zero + s) < 59) { printf "%.1f\n", (shown - heard) * 1000; exit }
        }
      }
      print "unheard"
    }' "$work/analysis.txt"
done)
echo "title shown − music heard, ms: $(echo $late)"
failures=()
if grep -qv '^-\?[0-9.]*$' <<<"$late"; then
  failures+=("not every title was both shown and heard")
else
  median=$(sort -n <<<"$late" |
    awk '{ v[NR] = $1 } END { print (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2 }')
  echo "median ${median} ms"
  awk -v m="$median" 'BEGIN { exit !(m < 50 && m > -50) }' ||
    failures+=("the median is ${median} ms")
  while read -r l; do
    awk -v l="$l" -v m="$median" 'BEGIN { exit !(l - m < 30 && m - l < 30) }' ||
      failures+=("a title ${l} ms off, more than 30 ms from the median")
  done <<<"$late"
fi
if [ "${#failures[@]}" != 0 ]; then
  keep_work=1
  grep -v '^\(silence\|event\) ' "$work/analysis.txt" >&2
  fail "title timing: $(printf '%s; ' "${failures[@]}")the work is in $work"
fi
echo "title timing: ok"
