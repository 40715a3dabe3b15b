#!/bin/sh
# Runs a test program against a Secret Service of its own: a private D-Bus session and a
# gnome-keyring unlocked with a throwaway password, all under a scratch home that is removed
# afterwards. Exits 77 (skipped) where no session bus can be started.
set -u

skip() {
    echo "SKIPPED: $*"
    exit 77
}

command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed"
command -v gnome-keyring-daemon >/dev/null 2>&1 || skip "gnome-keyring-daemon is not installed"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nimbra-keyring.XXXXXX") || skip "no scratch directory"
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 0700 "$scratch/run" "$scratch/data" "$scratch/config" "$scratch/cache"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data" \
    XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- true >/dev/null 2>&1 || skip "no D-Bus session bus can be started here"

dbus-run-session -- sh -c '
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    NIMBRA_PRIVATE_KEYRING=1 exec "$@"' sh "$@"
