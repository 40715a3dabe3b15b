#!/usr/bin/env bash
# A real window on an X server (Xvfb, no tray host): the application maps its main window with the
# title of its phase, a second launch asks it to show itself and exits 0, and SIGTERM ends it
# cleanly. Signed out, in a scratch home, with a service address nothing answers, and a Secret
# Service of its own in a private D-Bus session (without one, a display lets the secrets library
# start a session bus whose keyring would wait for a password prompt).
#   x11-window.sh NIMBRAVPN WORKDIR
set -u
app="$1"
work="$2"
fail() { echo "x11-window: $*" >&2; [ -f "$work/first.out" ] && cat "$work/first.out" >&2; exit 1; }
if [ -z "${NIMBRA_X11_SESSION:-}" ]; then
  command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing"
  export NIMBRA_X11_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
command -v Xvfb >/dev/null || fail "Xvfb is missing (scripts/setup.sh installs it)"
command -v xwininfo >/dev/null || fail "xwininfo is missing (scripts/setup.sh installs x11-utils)"

rm -rf "$work"
mkdir -p -m 0700 "$work" "$work/home" "$work/run" "$work/data" "$work/config" "$work/cache"
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# The server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"

export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb HOME="$work/home" \
  XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  XDG_CACHE_HOME="$work/cache" NIMBRA_SERVICE=http://127.0.0.1:9
unset WAYLAND_DISPLAY
printf demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1

"$app" >"$work/first.out" 2>&1 &
app_pid=$!
for _ in $(seq 200); do grep -q "window: shown" "$work/first.out" && break; sleep 0.1; done
grep -q "window: shown" "$work/first.out" || fail "the window was not shown"

# The signed-out window is titled "Sign in" and mapped.
viewable=
for _ in $(seq 100); do
  if xwininfo -name "Sign in" 2>/dev/null | grep -q "Map State: IsViewable"; then viewable=yes; break; fi
  sleep 0.1
done
[ -n "$viewable" ] || fail "no viewable window titled \"Sign in\": $(xwininfo -root -tree | grep -i nimbra)"

timeout 20 "$app" >"$work/second.out" 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the second launch exited $code: $(cat "$work/second.out")"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended when the second launched"

kill -TERM "$app_pid"
wait "$app_pid"
code=$?
app_pid=
[ "$code" -eq 0 ] || fail "SIGTERM ended the application with $code"
echo "x11-window: ok"
