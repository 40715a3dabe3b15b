#!/bin/sh
# Runs a test program on a private D-Bus session bus that starts no services by itself, so a
# notification server installed on the machine never answers in place of the test's own.
# Exits 77 (skipped) where no session bus can be started.
set -u

skip() {
    echo "SKIPPED: $*"
    exit 77
}

command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed"
config="$(dirname "$0")/session-bus.conf"
unset DBUS_SESSION_BUS_ADDRESS
dbus-run-session --config-file="$config" -- true >/dev/null 2>&1 ||
    skip "no D-Bus session bus can be started here"
exec dbus-run-session --config-file="$config" -- "$@"
