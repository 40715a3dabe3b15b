#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon in the foreground with the stand-in
# engine on a private socket and work directory. It never touches the machine's firewall or DNS.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

build="$PWD/build/dev"
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  base="$XDG_RUNTIME_DIR/nimbra-dev"
  mkdir -p -m 0700 "$base"
else
  base="$(mktemp -d)"
fi
export NIMBRA_SOCKET="$base/nimbra-vpn.sock"
export NIMBRA_WORKDIR="$base/work"
export NIMBRA_SINGBOX="$build/tools/fake-sing-box/fake-sing-box"

cat <<INFO
nimbra-daemon (development): socket $NIMBRA_SOCKET
  work directory: $NIMBRA_WORKDIR (daemon.log is there)
Talk to it from another terminal:
  $build/tools/nimbra-ctl/nimbra-ctl --socket $NIMBRA_SOCKET ping
  $build/tools/nimbra-ctl/nimbra-ctl --socket $NIMBRA_SOCKET status
  $build/tools/nimbra-ctl/nimbra-ctl --socket $NIMBRA_SOCKET log --daemon
  echo '{"cmd":"ping"}' | $build/tools/nimbra-ctl/nimbra-ctl --socket $NIMBRA_SOCKET raw
Stop it with Ctrl-C.
INFO
exec "$build/Daemon/nimbra-daemon"
