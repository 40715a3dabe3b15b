#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system against the local stand-in of the service
# (nimbra-devservice). It opens the application's window signed out: sign in there with the demo
# account's e-mail, which it prints (demo@nimbra-vpn.eu, or demo@nimbra-vpn.ru with --site ru);
# the local service's sign-in page approves it without a password. The window connects through a development
# daemon with the stand-in engine (in a network and mount namespace of its own, so the machine's
# firewall and DNS are never touched; root only). Quit it from its tray menu or with Ctrl+Q.
# Without a display it says so and shows the state object without a window instead
# (nimbra-headless): it signs the demo account in, starts again with the stored session, prints the state, connects, looks up
# the exit address, switches to the hysteria2 server, changes the DNS resolver, disconnects and
# signs out, each step a new process, showing every phase, state change, journal entry and
# application-log line. Everything it keeps (settings, a Secret Service of its own in a private
# D-Bus session, the daemon's work directory, the service's state) lives in a scratch directory
# removed at exit. The build folder is configured only when it is new or the presets changed; the
# build step configures again by itself when a CMakeLists file changed.
#   scripts/run.sh [--site eu|ru]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'USAGE'
usage: scripts/run.sh [--site eu|ru]
  --site eu|ru  the service region of the demo account to sign in with (default eu): its
                e-mail is printed; it does not change the language
The interface language follows the system's: LANG=ru_RU.UTF-8 scripts/run.sh
USAGE
}
site=eu
while [ $# -gt 0 ]; do
  case "$1" in
    --site) site="${2:-}"; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
case "$site" in eu|ru) ;; *) echo "run.sh: --site is eu or ru" >&2; exit 2 ;; esac
# Each demo subscription's hysteria2 server.
case "$site" in eu) hysteria=se-sto-1 ;; ru) hysteria=nl-ams-2 ;; esac

bash scripts/setup.sh
build="$PWD/build/dev"
# A configure takes some 15 s: only for a new build folder or changed presets.
presets="$(sha256sum CMakePresets.json | cut -d' ' -f1)"
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ] ||
  [ "$(cat "$build/.run-presets" 2>/dev/null)" != "$presets" ]; then
  cmake --preset dev >/dev/null
  echo "$presets" >"$build/.run-presets"
fi
cmake --build --preset dev
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  base="$(mktemp -d "$XDG_RUNTIME_DIR/nimbra-dev.XXXXXX")"
else
  base="$(mktemp -d)"
fi
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  # The development daemon outlives each nimbra-headless run; SIGTERM ends its engine too.
  if [ -f "$base/daemon/daemon.pid" ]; then
    daemon_pid="$(cat "$base/daemon/daemon.pid")"
    if [ "$(readlink "/proc/$daemon_pid/exe" 2>/dev/null)" = "$(readlink -f "$build/Daemon/nimbra-daemon")" ]; then
      kill "$daemon_pid" 2>/dev/null
      for _ in $(seq 100); do [ -e "/proc/$daemon_pid/exe" ] || break; sleep 0.1; done
    fi
  fi
  rm -rf "$base"
}
trap cleanup EXIT INT TERM

# The local service picks a free block of ports and prints its base first.
"$build/tools/nimbra-devservice/nimbra-devservice" >"$base/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  service="$(head -n1 "$base/service.out" 2>/dev/null | grep -o 'http://127\.0\.0\.1:[0-9]*' || true)"
  [ -n "$service" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$base/service.out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$service" ] || { echo "run.sh: the local service did not start" >&2; exit 1; }
echo "local service: $service"

window=
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  window=yes
  # The display's credentials and socket stay where the session keeps them.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$HOME/.Xauthority" ]; then
    export XAUTHORITY="$HOME/.Xauthority"
  fi
  case "${WAYLAND_DISPLAY:-}" in
    ""|/*) ;;
    *) export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ;;
  esac
else
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window: nimbra-headless shows the state object instead"
fi

mkdir -m 0700 "$base/home" "$base/run" "$base/data" "$base/config" "$base/cache" "$base/daemon"
export HOME="$base/home" XDG_RUNTIME_DIR="$base/run" XDG_DATA_HOME="$base/data" \
  XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache" NIMBRA_SERVICE="$service"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

headless="$build/tools/nimbra-headless/nimbra-headless"
connect=yes
if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh: not root, so no development daemon (it needs network namespaces): the connection steps are skipped and the window uses the system's daemon, if any"
  connect=
fi
# A copy of the engine of this run's own: the daemon ends every engine started from its engine path.
cp "$build/tools/fake-sing-box/fake-sing-box" "$base/daemon/sing-box"
dbus-run-session -- sh -c '
  set -e
  printf demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  headless="$1" site="$2" connect="$3" build="$4" base="$5" hysteria="$6" window="$7"
  step() { echo; echo "== nimbra-headless $*"; "$headless" "$@"; }
  # A program with the development daemon (root only), else with the system'"'"'s.
  with_daemon() {
    program="$1"; shift
    if [ -n "$connect" ]; then
      "$program" --dev-daemon "$build/Daemon/nimbra-daemon" --engine "$base/daemon/sing-box" \
        --run-dir "$base/daemon" "$@"
    else
      "$program" "$@"
    fi
  }
  vpn() {
    echo; echo "== nimbra-headless $*"
    with_daemon "$headless" "$@"
  }
  if [ -n "$window" ]; then
    echo; echo "== NimbraVPN (quit it from its tray menu or with Ctrl+Q)"
    echo "Sign in with the demo account: demo@nimbra-vpn.$site (no password)"
    with_daemon "$build/App/NimbraVPN"
    exit 0
  fi
  step sign-in --demo --site "$site"
  step bootstrap
  step status
  if [ -n "$connect" ]; then
    vpn connect
    vpn ip
    vpn select-server "$hysteria"
    vpn set-dns cloudflare-doh
    vpn disconnect
  fi
  step sign-out' sh "$headless" "$site" "$connect" "$build" "$base" "$hysteria" "$window"
