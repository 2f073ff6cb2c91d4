# Helpers of the end-to-end tests: bounded waits, reading the client's windows through zvinspect,
# X input as a trader gives it, screenshots, a moved clock, starting the server and the client
# and logging on. The scenarios and their cleanup are in run and day-edges.
# shellcheck shell=bash

# The main window's controls carry their role's number as control identifier (see ui_ops.h);
# quote cells are 200 + row * 14 + column. The test names them here once.
readonly ID_BUY=3 ID_SHARES=5 ID_ORDER_TYPE=8 ID_PRICE=9 ID_ACCOUNT=12 ID_EQUITY=13
readonly ID_PROFIT_LOSS=14 ID_ORDERS=15 ID_EXECUTIONS=16 ID_NEWS=17 ID_NEWS_BOX=18 ID_SEND=19
readonly ID_TIME_IN_FORCE=10 ID_LOGON_ID=22 ID_LOGON_PASSWORD=24 ID_STATUS_BAR=90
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

# ---- clean-up ----
# Everything a scenario starts is stopped by the PID it was started with, each stop bounded, so
# that a failing step ends the run within a minute and leaves nothing running; the artefacts of
# the failing step stay in $ART.
stop_everything() {
  inspector_stop
  zv_stop_pid "${CLIENT_PID:-}" 10
  timeout 20 wineserver -k 2>/dev/null
  zv_stop_pid "${SERVER_PID:-}" 10
  clock_stop
  zv_stop_pid "${ZV_XVFB_PID:-}" 5
}

e2e_cleanup() {
  local rc=$?
  set +e
  trap - EXIT INT TERM
  stop_everything
  cp -r "$WORK/Trades" "$WORK/News" "$ART/" 2>/dev/null
  rm -rf "$E2E_TMP"
  if [ "$rc" = 0 ]; then log "passed; artefacts in $ART"; else log "failed (exit $rc); artefacts in $ART"; fi
  exit "$rc"
}
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- the clock of the programs under test ----
# libfaketime moves the clock of the programs started through `clocked` (the server, Wine and so
# the client); the test's own waits keep the real clock. A holder process owns libfaketime's
# shared start, so programs started later see the same moved time, not a clock that starts anew
# with each of them. Only the time of day moves: the monotonic clocks stay real (the server's timers
# stall on a moved one), and so does Wine's tick count, which the Wine server keeps.
FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
CLOCK_HOLDER="" CLOCK_HOLDER_PID=""
# The environment that moves a program's clock, for `env`; empty while the clock is the real one.
CLOCK_ENV=()

clock_start() {
  [ -f "$FAKETIME_LIB" ] || fail "no $FAKETIME_LIB: install the faketime package"
  local shared tries=3
  clock_sweep
  while :; do
    rm -f "$E2E_TMP/clock"
    clock_holder_start "$1"
    wait_until 60 "the moved clock to start" clock_written_or_ended
    test -s "$E2E_TMP/clock" && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "faketime would not start the moved clock: $(tr '\n' ' ' <"$E2E_TMP/clock.err")"
    echo "e2e: faketime ended at once ($(tr '\n' ' ' <"$E2E_TMP/clock.err")); once more"
    clock_sweep
  done
  CLOCK_HOLDER=$(sed -n 1p "$E2E_TMP/clock") shared=$(sed -n 2p "$E2E_TMP/clock")
  # The sanitizers' runtime of the native build wants to be the first library; libfaketime is.
  CLOCK_ENV=(LD_PRELOAD="$FAKETIME_LIB" FAKETIME="$1" FAKETIME_DONT_RESET=1 FAKETIME_SHARED="$shared"
    FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
}

# A session of its own, so that the holder's whole group (faketime, and the sleep it waits for)
# can be stopped even before the holder has written its PID. The sleep is bounded too, so that
# nothing outlives a test that was itself killed. faketime's own complaints go to clock.err.
clock_holder_start() {
  FAKETIME_DONT_RESET=1 setsid faketime -f "$1" bash -c \
    'printf "%s\n%s\n" "$$" "$FAKETIME_SHARED" >"$1.new" && mv "$1.new" "$1" && exec sleep 7200' \
    _ "$E2E_TMP/clock" 2>"$E2E_TMP/clock.err" &
  CLOCK_HOLDER_PID=$!
}

clock_written_or_ended() {
  test -s "$E2E_TMP/clock" && return 0
  kill -0 "$CLOCK_HOLDER_PID" 2>/dev/null || return 0
  saw "no clock file yet; faketime runs"
  return 1
}

# faketime names its semaphore and shared memory after its own PID and refuses to start when
# they are there already. A faketime that was killed leaves them behind, and PIDs come round
# again, so those of PIDs no process has any more are removed first.
clock_sweep() {
  local f pid
  for f in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
    [ -e "$f" ] || continue
    pid=${f##*_}
    [ -d "/proc/$pid" ] || rm -f "$f"
  done
}

# Ending the holder's sleep lets faketime remove its shared memory itself, so it is given a few
# seconds to end on its own before its group is stopped.
clock_stop() {
  [ -z "$CLOCK_HOLDER" ] || kill "$CLOCK_HOLDER" 2>/dev/null || true
  if [ -n "$CLOCK_HOLDER_PID" ]; then
    zv_wait_pid "$CLOCK_HOLDER_PID" 5
    zv_stop_pid "$CLOCK_HOLDER_PID" 5
    kill -KILL -- "-$CLOCK_HOLDER_PID" 2>/dev/null || true
  fi
  CLOCK_ENV=() CLOCK_HOLDER="" CLOCK_HOLDER_PID=""
  return 0
}

# A program run in the background is started as `env "${CLOCK_ENV[@]}" PROGRAM &` instead, so
# that $! is the program itself.
clocked() { env "${CLOCK_ENV[@]}" "$@"; }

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

# The questions go to one long-lived `zvinspect serve` beside the client, through two FIFOs:
# a new Wine process per question costs seconds on a busy machine, and the waits ask often. The
# helper is started again when it has ended (a session's `wineserver -k` ends it) or did not
# answer in time. It runs on the clock of the programs under test, since whichever Wine program
# starts first starts the Wine server with its environment.
INSPECT_PID="" INSPECT_IN="" INSPECT_OUT="" INSPECT_STARTS=0 INSPECT_FRESH=0
# An answer's bound, in seconds: the first one waits for Wine to start, the others only for the
# client's window procedure, which each question to a control bounds to 2 s.
INSPECT_FIRST_LIMIT=${ZV_E2E_INSPECT_FIRST_LIMIT:-90} INSPECT_LIMIT=${ZV_E2E_INSPECT_LIMIT:-20}

inspector_start() {
  inspector_stop
  INSPECT_STARTS=$((INSPECT_STARTS + 1))
  local dir="$E2E_TMP/inspector.$INSPECT_STARTS"
  mkdir -p "$dir" && mkfifo "$dir/in" "$dir/out" || return 1
  env "${CLOCK_ENV[@]}" wine "$INSPECT" serve <"$dir/in" >"$dir/out" 2>>"$ART/inspector.log" &
  INSPECT_PID=$!
  # Opened for reading and writing, so that neither open waits for the other side.
  exec {INSPECT_IN}<>"$dir/in" {INSPECT_OUT}<>"$dir/out"
  INSPECT_FRESH=1
}

inspector_stop() {
  [ -n "$INSPECT_IN" ] && exec {INSPECT_IN}>&- {INSPECT_OUT}<&-
  [ -n "$INSPECT_PID" ] && zv_stop_pid "$INSPECT_PID" 5
  INSPECT_PID="" INSPECT_IN="" INSPECT_OUT=""
}

# inspect QUESTION...: the answer on stdout, the command's exit code as status; 1 when the helper
# gave no answer in time (it is then stopped, and the next question starts a new one).
inspect() {
  if [ -z "$INSPECT_PID" ] || ! kill -0 "$INSPECT_PID" 2>/dev/null; then
    # A subshell cannot hand a helper it starts back to the test; it asks once instead.
    [ "$BASHPID" = "$$" ] || { timeout "$INSPECT_LIMIT" wine "$INSPECT" "$@" 2>/dev/null; return; }
    inspector_start || return 1
  fi
  local token="$BASHPID.$RANDOM$RANDOM" limit=$INSPECT_LIMIT line answer=() ends
  [ "$INSPECT_FRESH" = 1 ] && limit=$INSPECT_FIRST_LIMIT
  (IFS=$'\t' && printf '%s\t%s\n' "$token" "$*") >&"$INSPECT_IN"
  ends=$((SECONDS + limit + 1))
  while IFS= read -r -t "$limit" -u "$INSPECT_OUT" line; do
    case $line in
      "E"$'\t'"$token"$'\t'*)
        INSPECT_FRESH=0
        [ "${#answer[@]}" = 0 ] || printf '%s\n' "${answer[@]}"
        return "${line##*$'\t'}" ;;
      "E"$'\t'*) answer=() ;;  # the end of an answer to a question that gave up
      *) answer+=("$line") ;;
    esac
    [ "$SECONDS" -le "$ends" ] || break
  done
  log "the window reader gave no answer to \"$*\" in ${limit}s; starting it again"
  kill -KILL "$INSPECT_PID" 2>/dev/null || true
  return 1
}

snap() { inspect dump "$MAIN_CAPTION" >"$UI"; }
# The questions below ask in the test's own shell, never in a pipeline's subshell, so that the
# helper they may start is the test's.
WINDOWS="$E2E_TMP/windows.txt"
dump_windows() {
  inspect windows >"$WINDOWS"
  grep -v -e 'WineDde' -e 'IME' -e $'\t0\t0\t0\t0\t0\t' "$WINDOWS" || true
}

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
window_visible() {
  inspect windows >"$WINDOWS" || return 1
  awk -F'\t' -v c="$1" '$9 == c && $3 == 1 { found = 1 } END { exit !found }' "$WINDOWS"
}
message_box_text() {
  inspect dump "$BOX_CAPTION" >"$E2E_TMP/box.txt"
  awk -F'\t' '$1 == "C" && $3 == "Static" && $9 != "" { print $9 }' "$E2E_TMP/box.txt"
}

# ---- bounded waits ----
# A condition may say what it found with `saw TEXT`; a wait that gives up reports the last such
# note, or else what the latest window dump showed.
SAW="$E2E_TMP/saw.txt"
saw() { printf '%s\n' "$*" >"$SAW"; }

last_seen() {
  if [ -s "$SAW" ]; then
    cat "$SAW"
  elif [ -s "$UI" ]; then
    printf 'window dump of %ss ago: status "%s", account "%s", %s open-order and %s execution lines' \
      "$(($(date +%s) - $(stat -c %Y "$UI")))" "$(ctrl_text "$ID_STATUS_BAR")" \
      "$(ctrl_text "$ID_ACCOUNT")" "$(list_count "$ID_ORDERS")" "$(list_count "$ID_EXECUTIONS")"
  else
    echo "nothing (no window dump yet)"
  fi
}

client_running() { [ -n "${CLIENT_PID:-}" ] && kill -0 "$CLIENT_PID" 2>/dev/null; }

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails naming WHAT and
# what it saw last. A message box of the client stops its main loop, so one that turns up
# unasked ends the wait with its text. Budgets: generous where the machine's speed sets the
# time (Wine starting, a window appearing), short where only a fault would make it long.
wait_until() {
  local limit=$1 what=$2 start
  shift 2
  start=$(now)
  rm -f "$SAW"
  while ! "$@"; do
    if [ "${E2E_BOX_EXPECTED:-0}" = 0 ] && client_running && window_visible "$BOX_CAPTION"; then
      fail "waiting for $what: the client shows a message box: $(message_box_text)"
    fi
    if awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }'; then
      fail "waited ${limit}s for $what; saw last: $(last_seen)"
    fi
    [ -n "${CLIENT_PID:-}" ] && ! client_running && fail "the client ended while waiting for $what"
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

# ---- setup ----
check_built() {
  [ -x "$SERVER" ] || fail "no $SERVER: build the native preset (cmake --build --preset native)"
  [ -f "$CLIENT" ] || fail "no $CLIENT: build the windows preset (cmake --build --preset windows)"
  [ -f "$INSPECT" ] || fail "no $INSPECT: build the windows preset (cmake --build --preset windows)"
}

# Always a private virtual display: the test must not type into a desktop someone is using.
start_display() {
  unset DISPLAY
  zv_ensure_display || fail "no virtual display"
  log "display $DISPLAY"
}

# ---- the exchange ----
# /proc/net/tcp rather than ss: a fresh machine may lack iproute2. Ports are hex there.
tcp_count() {
  local port state field
  port=$(printf '%04X' "$1") state=$2 field=$3
  awk -v p=":$port" -v s="$state" -v f="$field" \
    'NR > 1 && substr($f, length($f) - 4) == p && $4 == s { n++ } END { print n + 0 }' /proc/net/tcp
}

listening() { [ "$(tcp_count "$1" 0A 2)" -gt 0 ]; }

client_connected() {
  local n
  n=$(tcp_count 455 01 3)
  saw "$n established connections to port 455"
  [ "$n" -gt 0 ]
}

client_disconnected() { ! client_connected; }

create_trader() {
  local out
  PASSWORD=$(head -c 48 /dev/urandom | base64 -w0 | tr -dc 'A-Za-z0-9')
  PASSWORD=${PASSWORD:0:10}
  out=$(printf '%s\n' "$PASSWORD" | "$SERVER" add-trader "$TRADER_ID" --db "$DB" 2>&1) ||
    fail "add-trader failed: $out"
  TRADER_NUMBER=$(printf '%s\n' "$out" | grep -Eo '[0-9]+' | tail -n 1)
  [ -n "$TRADER_NUMBER" ] || fail "add-trader printed no trader number: $out"
  log "trader $TRADER_ID has number $TRADER_NUMBER"
}

# Trading hours from SERVER_HOURS: "always" unless a test wants the real schedule.
start_server() {
  env "${CLOCK_ENV[@]}" "$SERVER" serve --db "$DB" --bind 127.0.0.1 --advertise 127.0.0.1 \
    --hours "${SERVER_HOURS:-always}" >>"$ART/server.log" 2>&1 &
  SERVER_PID=$!
  wait_until 60 "the server to listen on ports 455 and 80" server_listening
}

server_listening() {
  kill -0 "$SERVER_PID" 2>/dev/null ||
    fail "the server ended before it listened; its log ends: $(tail -n 3 "$ART/server.log")"
  listening 455 && listening 80 && return 0
  saw "listening on 455: $(tcp_count 455 0A 2), on 80: $(tcp_count 80 0A 2)"
  return 1
}

check_address_file() {
  local body
  exec 3<>/dev/tcp/127.0.0.1/80
  printf 'GET /space/quillnest/serverip.txt HTTP/1.0\r\nHost: localhost\r\n\r\n' >&3
  body=$(timeout 5 cat <&3 | tr -d '\r')
  exec 3<&-
  printf '%s\n' "$body" | grep -qx '127.0.0.1' || fail "the address file does not give 127.0.0.1: $body"
}

# ---- the client ----
start_client() {
  mkdir -p "$WORK"
  (cd "$WORK" && WINEDEBUG="${ZV_E2E_CLIENT_WINEDEBUG:-$WINEDEBUG}" \
    exec env "${CLOCK_ENV[@]}" wine "$CLIENT" >>"$ART/client.log" 2>&1) &
  CLIENT_PID=$!
  wait_until 120 "the main window" window_visible "$MAIN_CAPTION"
}

# The log-on dialog as a trader fills it: ID, Enter (focus moves on its release), password, Enter.
# The password box keeps what an attempt that did not log on left in it, so it is emptied first.
fill_log_on_dialog() {
  menu_command l
  wait_until 30 "the log-on dialog" window_visible "$DIALOG_CAPTION"
  focus "$DIALOG_CAPTION"
  printf '%s' "$TRADER_ID" | type_text
  key Return
  key --repeat 16 BackSpace
  printf '%s' "$PASSWORD" | type_text
  key Return
  wait_until 30 "the log-on dialog to close" eval '! window_visible "$DIALOG_CAPTION"'
}

# The account box names the trader as the server writes the number: six digits, leading zeros.
logged_on() { snap && ctrl_text "$ID_ACCOUNT" | grep -Eq "^Account 0*$TRADER_NUMBER\$"; }

logged_off() {
  snap && [ "$(ctrl_text "$ID_ACCOUNT")" = "Account" ] && [ "$(ctrl_text "$ID_EQUITY")" = "EQ=" ]
}

db() { sqlite3 -batch -noheader "$DB" "$1"; }

box_shows() { snap && [ "$(combo_text "$1")" = "$2" ]; }

# Chooses in a drop-down list as a trader does: open it, arrow to the item, Enter.
# choose_item BOX STEPS KEY ITEM
choose_item() {
  click_ctrl "$1"
  key --repeat "$2" "$3"
  key Return
  wait_until 20 "\"$4\" in drop-down $1" box_shows "$1" "$4"
}
choose_order_type() { choose_item "$ID_ORDER_TYPE" "$1" "$3" "$2"; }

# Like wait_until, but a timeout is an answer, not a failure.
wait_until_quiet() {
  local limit=$1 start
  shift
  start=$(now)
  until "$@"; do
    awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }' && return 1
    sleep "${E2E_POLL:-0.5}"
  done
}

client_ended() { ! kill -0 "$1" 2>/dev/null; }
