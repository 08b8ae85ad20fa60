# Sourced by the Windows tests that hear the player play the time signal (tools/time-signal), with
# `here` and `time_signal` set: the desktop session (desktop-session.sh) on a sink that never
# rewinds, so that what the recorder hears is what was played, once.
if ! command -v wine >/dev/null; then
  echo "SKIPPED: no Wine"
  exit 0
fi
sink_options=norewinds=1

source "$here/desktop-session.sh"

[ -x "$time_signal" ] || fail "no time-signal program at $time_signal"
