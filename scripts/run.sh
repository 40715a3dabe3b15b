#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system as far as it goes today: the connection
# manager (headless driver nimbra-vpnctl) starts a development daemon with the stand-in engine in a
# network and mount namespace of its own (loopback only, a private /etc/resolv.conf, no system bus),
# on a private socket and work directory, so the machine's firewall and DNS are never touched. It
# connects with a sample subscription, shows every state change and disconnects on Ctrl-C.
#   scripts/run.sh [--kill-switch] [--server de-1|nl-1] [--dns RESOLVER_ID]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh needs root: the development daemon runs in a network and mount namespace of its own." >&2
  echo "Run it again as root, e.g.: sudo $0 $*" >&2
  exit 1
fi

bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

build="$PWD/build/dev"
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  base="$(mktemp -d "$XDG_RUNTIME_DIR/nimbra-dev.XXXXXX")"
else
  base="$(mktemp -d)"
fi
echo "development daemon: socket and work directory under $base"
echo "status from another terminal: $build/tools/nimbra-vpnctl/nimbra-vpnctl --socket $base/nimbra-vpn.sock status"
exec "$build/tools/nimbra-vpnctl/nimbra-vpnctl" \
  --dev-daemon "$build/Daemon/nimbra-daemon" \
  --engine "$build/tools/fake-sing-box/fake-sing-box" \
  --run-dir "$base" \
  --subscription tests/fixtures/vpn/sample_subscription.json "$@" connect
