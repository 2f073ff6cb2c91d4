# Shared by ./run, ./test and the Wine helpers: paths, packages, installing what is missing.
ZV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZV_PACKAGES="g++ cmake ninja-build googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
mingw-w64 g++-mingw-w64-x86-64 wine wine64 xvfb xdotool imagemagick fonts-liberation x11-utils \
libasio-dev libsqlite3-dev libsodium-dev libargon2-dev libcli11-dev nlohmann-json3-dev libboost-dev \
chromium nodejs sqlite3 faketime libquickfix-dev python3 libtomlplusplus-dev \
libgoogle-perftools-dev"
export WINEPREFIX="${WINEPREFIX:-$ZV_ROOT/build/wine-prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

zv_missing_packages() {
  local missing=""
  for p in $ZV_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  echo "$missing"
}

# Installs the missing Debian packages when root; otherwise prints the one command and fails.
zv_install_packages() {
  local missing
  missing=$(zv_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" = 0 ]; then
    echo "Installing:$missing"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
  else
    echo "Missing packages. Run as root:"
    echo "  sudo apt-get update && sudo apt-get install -y$missing"
    return 1
  fi
}

# zv_stop_pid PID [SECONDS]: stops a process of ours, if it still runs, and reaps it; one that
# has not ended SECONDS (10) after SIGTERM gets SIGKILL, so a clean-up never hangs on it.
zv_stop_pid() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  zv_wait_pid "$1" "${2:-10}"
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# zv_wait_pid PID SECONDS: waits up to SECONDS for the process to end by itself.
zv_wait_pid() {
  local tries=$(($2 * 10))
  while kill -0 "$1" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
}

# Starts a virtual display when there is none; sets DISPLAY. The caller stops ZV_XVFB_PID.
zv_ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n=99
  while [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  ZV_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "Xvfb did not start" >&2
  return 1
}
