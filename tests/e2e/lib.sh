# Helpers of the end-to-end test: bounded waits, reading the client's windows through zvinspect,
# X input as a trader gives it, screenshots. The steps themselves and the cleanup are in run.
# shellcheck shell=bash

# The main window's controls carry their role's number as control identifier (see ui_ops.h);
# quote cells are 200 + row * 14 + column. The test names them here once.
readonly ID_BUY=3 ID_SHARES=5 ID_ORDER_TYPE=8 ID_PRICE=9 ID_ACCOUNT=12 ID_EQUITY=13
readonly ID_PROFIT_LOSS=14 ID_ORDERS=15 ID_EXECUTIONS=16 ID_NEWS=17 ID_NEWS_BOX=18 ID_SEND=19
readonly ID_LOGON_ID=22 ID_LOGON_PASSWORD=24
readonly COL_LAST=1 COL_BID=6 COL_ASK=7 COL_VOLUME=9 COL_SHARES=10
readonly MAIN_CAPTION="Zelvar Trader 1.0a beta" DIALOG_CAPTION="Zelvar Trader Log On"
readonly BOX_CAPTION="zvtrader"

cell_id() { echo $((200 + $1 * 14 + $2)); }

log() { printf 'e2e: %s\n' "$*"; }

fail() {
  printf 'e2e: FAIL: %s\n' "$*" >&2
  shot "failure" || true
  dump_windows >"$ART/failure-windows.txt" 2>&1 || true
  exit 1
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- screenshots ----
SHOT_COUNT=0
shot() {
  SHOT_COUNT=$((SHOT_COUNT + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$ART" "$SHOT_COUNT" "$1")
  timeout 10 import -window root "$file" 2>/dev/null || log "screenshot $file failed"
}

# ---- reading the client's windows ----
# One dump of a window into $E2E_TMP/ui.txt; the queries below read the latest dump, so a check
# sees one consistent moment of the window.
UI="$E2E_TMP/ui.txt"
inspect() { timeout 20 wine "$INSPECT" "$@" 2>/dev/null; }
snap() { inspect dump "$MAIN_CAPTION" >"$UI" || return 1; }
dump_windows() { inspect windows | grep -v -e 'WineDde' -e 'IME' -e $'\t0\t0\t0\t0\t0\t' || true; }

# Unescapes the \t \r \n \\ that zvinspect writes inside texts.
unescape() { printf '%b' "$1"; }
ctrl_field() { awk -F'\t' -v id="$1" -v f="$2" '$1 == "C" && $2 == id { print $f; exit }' "$UI"; }
ctrl_text() { ctrl_field "$1" 9; }
ctrl_visible() { [ "$(ctrl_field "$1" 4)" = 1 ]; }
# Centre of a control in screen pixels: "x y".
ctrl_centre() {
  awk -F'\t' -v id="$1" '$1 == "C" && $2 == id { print int($5 + $7 / 2), int($6 + $8 / 2); exit }' "$UI"
}
list_lines() { awk -F'\t' -v id="$1" '$1 == "L" && $2 == id { print $4 }' "$UI"; }
list_count() { awk -F'\t' -v id="$1" '$1 == "B" && $2 == id { print $3; exit }' "$UI"; }
list_line() { awk -F'\t' -v id="$1" -v i="$2" '$1 == "L" && $2 == id && $3 == i { print $4; exit }' "$UI"; }
combo_text() { awk -F'\t' -v id="$1" '$1 == "S" && $2 == id { print $4; exit }' "$UI"; }
# The number shown in a quote cell ("" when it holds none).
cell_number() {
  ctrl_text "$(cell_id "$1" "$2")" | tr -d ' ' | grep -E '^-?[0-9]+(\.[0-9]+)?$' || true
}
window_visible() { inspect windows | awk -F'\t' -v c="$1" '$9 == c && $3 == 1 { found = 1 } END { exit !found }'; }
message_box_text() { inspect dump "$BOX_CAPTION" | awk -F'\t' '$1 == "C" && $3 == "Static" && $9 != "" { print $9 }'; }

# ---- bounded waits ----
# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails naming WHAT. A message
# box of the client stops its main loop, so one that turns up unasked ends the wait with its text.
wait_until() {
  local limit=$1 what=$2 start
  shift 2
  start=$(now)
  while ! "$@"; do
    if [ "${E2E_BOX_EXPECTED:-0}" = 0 ] && window_visible "$BOX_CAPTION"; then
      fail "waiting for $what: the client shows a message box: $(message_box_text)"
    fi
    if awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
      fail "waited ${limit}s for $what"
    fi
    [ -n "${CLIENT_PID:-}" ] && ! kill -0 "$CLIENT_PID" 2>/dev/null && fail "the client ended while waiting for $what"
    sleep "${E2E_POLL:-0.5}"
  done
}

# ---- X input ----
x_window() {
  timeout 10 xdotool search --onlyvisible --name "^$(printf '%s' "$1" | sed 's/[.[\*^$]/\\&/g')\$" 2>/dev/null | head -n 1
}
# Without a window manager nothing gives a window the keyboard; the trader's click would, so the
# test sets the X focus itself.
focus() {
  local win
  win=$(x_window "$1")
  [ -n "$win" ] || fail "no visible X window \"$1\" to type into"
  timeout 10 xdotool windowfocus --sync "$win" || fail "could not focus \"$1\""
  sleep 0.2
}
key() { timeout 10 xdotool key --delay 60 "$@"; sleep 0.2; }
# Text comes on stdin, so a password never shows in a process list.
type_text() { timeout 60 xdotool type --delay 40 --file -; sleep 0.2; }
click_at() {
  timeout 10 xdotool mousemove --sync "$1" "$2" click 1
  sleep 0.3
}
click_ctrl() {
  local xy
  snap || fail "cannot read the main window"
  xy=$(ctrl_centre "$1")
  [ -n "$xy" ] || fail "no control $1 on the main window"
  # shellcheck disable=SC2086
  click_at $xy
}
menu_command() {
  focus "$MAIN_CAPTION"
  key alt+s
  key "$1"
}
