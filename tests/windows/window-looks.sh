#!/usr/bin/env bash
# How the Windows player's window looks under Wine, one check a run (the first argument):
#   layout: every control where the layout table puts it, at 96 dpi and at 144 (the desktop's
#     LogPixels), where the window is half as large again; each group box's frame stopping as
#     short of its caption before it as after it;
#   repaint: a title leaves nothing of the one before it, nor the status line of its earlier text;
#   wrap: a long title wraps inside its group box;
#   contrast: every text the window draws on its cream reads at 4.5:1 or more, under the default
#     colours and under a high-contrast scheme (Windows' "High Contrast Black").
# Usage: window-looks.sh CHECK PLAYER.exe PROBE.exe STATION-SIM FIXTURES
set -euo pipefail
check=$1 player=$2 probe=$3 station_sim=$4 fixtures=$5
here=$(cd "$(dirname "$0")" && pwd)

source "$here/desktop-session.sh"

# Thirty-one words: some four lines in the title line.
long_title="Mawar Merah Di Tepi Jalan Yang Sunyi Menunggu Hujan Turun Pada Malam Minggu Bersama
Kenangan Lama Dan Lagu Cinta Yang Tidak Pernah Selesai Dinyanyikan Oleh Penyanyi Muda Dari
Kampung Seberang Sungai"
long_title=${long_title//$'\n'/ }

close_player() {
  wine "$probe" close
  wait "$player_pid" || true
}
wait_for_line() {
  for _ in $(seq 100); do texts | grep -qxF "$1" && return; sleep 0.1; done
  texts >&2
  fail "no \"$1\" in the window"
}
# The place on the screen, in w, h, x and y, of the first control whose line in `probe places`
# (CLASS|TEXT|PLACE) starts with the argument.
place() {
  read -r w h x y < <(wine "$probe" places | tr -d '\r' |
    awk -v start="$1" 'index($0, start) == 1' | head -n 1 | cut -d'|' -f3 | tr 'x+' '  ') ||
    fail "no control \"$1\" in the window"
}
# A screenshot taken while the title line still reads `title` once it is taken.
shot_with_title() {
  local title=$1 picture=$2
  for _ in $(seq 5); do
    wait_for_line "Static|$title"
    import -window root "$picture"
    texts | grep -qxF "Static|$title" && return
  done
  fail "the title line never kept \"$title\" for a screenshot"
}
# The pixels of a part of a screenshot inside the window's client area, one "X Y RED GREEN BLUE" a
# line, X and Y from the part's top-left corner.
pixels() {
  local client
  client=$(wine "$probe" places | tr -d '\r' | sed -n 's/^TForm1|[^|]*|//p')
  convert "$1" -crop "$client" -crop "$2" +repage -depth 8 txt:- |
    awk -F'[,:() ]+' '!/^#/ { print $1, $2, $3, $4, $5 }'
}
# Text's ink: pixels darker than 40% grey, which neither the cream nor a group box's frame is.
dark() { pixels "$1" "$2" | awk '0.2126 * $3 + 0.7152 * $4 + 0.0722 * $5 < 102'; }

# The cream columns either side of a group box's caption, where its frame's top edge breaks for
# it, as "BEFORE AFTER": the first argument the group box's line in `probe places`, the second
# how many rows of it hold the caption.
caption_gaps() {
  local w h x y
  place "$1"
  pixels "$work/screen.png" "${w}x$2+$x+$y" | awk -v cream="255 251 240" '
    BEGIN { split(cream, c, " ") }
    {
      if ((($3 - c[1]) ^ 2 + ($4 - c[2]) ^ 2 + ($5 - c[3]) ^ 2) >= 64) marked[$1] = 1
      if (0.2126 * $3 + 0.7152 * $4 + 0.0722 * $5 < 102) {
        if (first == "" || $1 < first) first = $1
        if ($1 > last) last = $1
      }
      if ($1 > right) right = $1
    }
    END {
      # From the caption outwards: past the softened edges of its letters, then the cream up to
      # the frame.
      for (x = first - 1; x >= 0 && marked[x]; x--) {}
      for (before = 0; x >= 0 && !marked[x]; x--) before++
      for (x = last + 1; x <= right && marked[x]; x++) {}
      for (after = 0; x <= right && !marked[x]; x++) after++
      print before, after
    }'
}

layout_at() {
  local dpi=$1
  start_player
  local status=0
  wine "$probe" layout | tr -d '\r' >"$work/layout.txt" || status=$?
  cat "$work/layout.txt"
  grep -qx "dpi|$dpi" "$work/layout.txt" ||
    fail "at $dpi dpi: the window's dpi is $(sed -n 's/^dpi|//p' "$work/layout.txt")"
  [ "$status" = 0 ] || fail "at $dpi dpi: controls are not where the table puts them"
  # The frame stops short of each caption on both sides, as far before it as after it (the
  # second caption's trailing blank widens its gap after it).
  import -window root "$work/screen.png"
  local before after rows=$((16 * dpi / 96))
  read -r before after < <(caption_gaps 'Button|Kualitas|' "$rows")
  echo "at $dpi dpi: Kualitas: $before px before the caption, $after after it"
  [ "$before" -ge 1 ] && [ $((before - after)) -le 1 ] && [ $((after - before)) -le 1 ] ||
    fail "at $dpi dpi: the frame leaves $before px before Kualitas and $after after it"
  read -r before after < <(caption_gaps 'Button|sangana i putar |' "$rows")
  echo "at $dpi dpi: sangana i putar: $before px before the caption, $after after it"
  [ "$before" -ge 1 ] && [ "$after" -ge "$before" ] ||
    fail "at $dpi dpi: the frame leaves $before px before \"sangana i putar\" and $after after it"
  close_player
}

case $check in
layout)
  layout_at 96
  desktop_setting 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD 144
  restart_wine
  layout_at 144
  ;;

repaint)
  start_station --titles "$long_title|I" --title-interval-ms 4000
  start_player
  # "not playing" on a status line that never read anything else, and an empty title line: how
  # both must look once playing has stopped.
  wine "$probe" stop
  wait_for_line 'Static|not playing'
  # The status line as far as the logo (which lies 202 px right of its left edge); the title line
  # as far as the group box's inner edge.
  place 'Static|not playing|'
  status_part="$((w < 202 ? w : 202))x$h+$x+$y"
  place 'Button|sangana i putar |'
  box_right=$((x + w - 3))
  import -window root "$work/stopped-fresh.png"

  xdotool key Return
  wait_for_text 'Static|Dizod Evod Erizud'
  shot_with_title "$long_title" "$work/long.png"
  place "Static|$long_title|"
  title_part="$((box_right - x))x$h+$x+$y"
  shot_with_title I "$work/short.png"
  # "I" is a few pixels wide on the first line: ink anywhere else is the long title's.
  left_over=$(dark "$work/short.png" "$title_part" | awk '$1 > 24 || $2 > 20' | wc -l)
  [ "$left_over" = 0 ] ||
    fail "$left_over pixels of the title before are still on the screen beside \"I\""

  wine "$probe" stop
  wait_for_line 'Static|not playing'
  import -window root "$work/stopped.png"
  for part in "status line|$status_part" "title line|$title_part"; do
    convert "$work/stopped-fresh.png" -crop "${part#*|}" +repage "$work/part-fresh.png"
    convert "$work/stopped.png" -crop "${part#*|}" +repage "$work/part.png"
    differing=$(compare -metric AE -fuzz 10% "$work/part-fresh.png" "$work/part.png" null: 2>&1 ||
      true)
    [ "$differing" = 0 ] ||
      fail "after a stop, the ${part%|*} differs from before the play in $differing pixels"
  done
  ;;

wrap)
  start_station --titles "$long_title"
  start_player
  xdotool key Return
  wait_for_text 'Static|Dizod Evod Erizud'
  shot_with_title "$long_title" "$work/long.png"
  place 'Button|sangana i putar |'
  box_x=$x box_right=$((x + w))
  place "Static|$long_title|"
  # The group box's inner right edge lies as far inside it as the title line lies from its left.
  inner_right=$((box_right - (x - box_x)))
  lines=$(dark "$work/long.png" "$((inner_right - x))x$h+$x+$y" |
    awk '{ inked[$2] = 1 } END { for (y in inked) if (!((y - 1) in inked)) n++; print n + 0 }')
  [ "$lines" -gt 1 ] || fail "the long title is on $lines line(s)"
  # Up to the logo's left edge, 75 px right of the group box.
  beyond=$(dark "$work/long.png" "$((box_right + 75 - inner_right))x$h+$inner_right+$y" | wc -l)
  [ "$beyond" = 0 ] || fail "$beyond pixels of the title lie right of the group box's inner edge"
  echo "the long title is on $lines lines"
  ;;

contrast)
  cream="255 251 240"
  start_station --titles "$long_title"
  # Each text's part of the screen: its control, or for a group box its caption's first letters;
  # the status line as far as the logo, the title line as far as its group box's inner edge.
  failures=()
  measure() {
    local scheme=$1
    start_player
    xdotool key Return
    wait_for_text 'Static|Dizod Evod Erizud'
    shot_with_title "$long_title" "$work/screen.png"
    local w h x y box_right parts=()
    place 'Static|Web site:|'
    parts+=("Label1|${w}x${h}+$x+$y")
    place 'Static|Dizod Evod Erizud|'
    parts+=("the status line|$((w < 202 ? w : 202))x${h}+$x+$y")
    place 'Button|sangana i putar |'
    parts+=("GroupBox2's caption|25x11+$((x + 10))+$y")
    box_right=$((x + w - 3))
    place "Static|$long_title|"
    parts+=("the title line|$((box_right - x))x$h+$x+$y")
    place 'Button|Kualitas|'
    parts+=("GroupBox1's caption|25x11+$((x + 10))+$y")
    place 'TLinkLabel|'
    parts+=("the link|${w}x${h}+$x+$y")
    for part in "${parts[@]}"; do
      # WCAG's contrast of the pixel that stands out most from the cream, and how much of the
      # part is cream: a text on a background of its own is not on the cream.
      read -r ratio on_cream < <(pixels "$work/screen.png" "${part#*|}" | awk -v cream="$cream" '
        function linear(c) {
          c /= 255
          return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4
        }
        function luminance(r, g, b) {
          return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
        }
        BEGIN { split(cream, c, " "); paper = luminance(c[1], c[2], c[3]) }
        {
          l = luminance($3, $4, $5)
          ratio = l > paper ? (l + 0.05) / (paper + 0.05) : (paper + 0.05) / (l + 0.05)
          if (ratio > best) best = ratio
          if ((($3 - c[1]) ^ 2 + ($4 - c[2]) ^ 2 + ($5 - c[3]) ^ 2) < 64) creamy++
        }
        END { printf "%.2f %.2f\n", best, creamy / NR }')
      echo "$scheme: ${part%|*} at ${part#*|}: $ratio:1, ${on_cream} of it cream"
      awk -v r="$ratio" -v c="$on_cream" 'BEGIN { exit !(r >= 4.5 && c >= 0.5) }' ||
        failures+=("$scheme: ${part%|*} ($ratio:1, ${on_cream} cream)")
    done
    close_player
  }
  measure "default colours"
  colours='HKCU\Control Panel\Colors'
  while read -r name value; do
    desktop_setting "$colours" "$name" REG_SZ "$value"
  done <<'EOF'
Window 0 0 0
WindowText 255 255 255
WindowFrame 255 255 255
ButtonFace 0 0 0
ButtonText 255 255 255
ButtonShadow 128 128 128
ButtonHilight 255 255 255
ButtonLight 255 255 255
ButtonDkShadow 128 128 128
GrayText 63 242 63
Hilight 26 235 255
HilightText 0 0 0
HotTrackingColor 0 255 255
InfoText 255 255 255
InfoWindow 0 0 0
EOF
  # Windows turns the visual styles off under a high-contrast scheme; Wine's own style would
  # draw the group boxes and the link in its colours, not the scheme's.
  desktop_setting 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' ThemeActive \
    REG_SZ 0
  restart_wine
  measure "high contrast"
  [ "${#failures[@]}" = 0 ] ||
    fail "texts that do not read on the cream: $(printf '%s; ' "${failures[@]}")"
  ;;

*)
  fail "no check \"$check\""
  ;;
esac
echo "window looks, $check: ok"
