#!/usr/bin/env bash
# Installs what is missing, builds, and tries the daemon with the stand-in engine: the daemon runs
# in a network and mount namespace of its own (loopback only, a private /etc/resolv.conf, no system
# bus), on a private socket and work directory, so the machine's firewall and DNS are never
# touched. It connects with a sample configuration, prints the status and disconnects on Ctrl-C.
#   scripts/run.sh [--kill-switch]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh needs root: the daemon runs in a network and mount namespace of its own." >&2
  echo "Run it again as root, e.g.: sudo $0 $*" >&2
  exit 1
fi
connect_args=()
for arg in "$@"; do
  case "$arg" in
    --kill-switch) connect_args+=(--kill-switch) ;;
    *) echo "usage: $0 [--kill-switch]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev

build="$PWD/build/dev"
ctl="$build/tools/nimbra-ctl/nimbra-ctl"
ip_tool="$(command -v ip || echo /usr/sbin/ip)"
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ]; then
  base="$(mktemp -d "$XDG_RUNTIME_DIR/nimbra-dev.XXXXXX")"
else
  base="$(mktemp -d)"
fi
export NIMBRA_SOCKET="$base/nimbra-vpn.sock"
export NIMBRA_WORKDIR="$base/work"
export NIMBRA_SINGBOX="$base/sing-box"
# Never the host's system bus: systemd-resolved there would change the host's DNS.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$base/no-bus"
cp "$build/tools/fake-sing-box/fake-sing-box" "$NIMBRA_SINGBOX"
printf '# the development namespace'"'"'s resolver file\nnameserver 192.0.2.53\n' > "$base/resolv.conf"
cat > "$base/sample-config.json" <<'JSON'
{
  "log": {"level": "info"},
  "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 2080}],
  "outbounds": [
    {"type": "vless", "tag": "proxy", "server": "192.0.2.10", "server_port": 443},
    {"type": "direct", "tag": "direct"}
  ],
  "fake_sing_box": {"log_every": 5}
}
JSON

unshare --net --mount --propagation private -- sh -c \
  '"$0" link set lo up && mount --bind "$1" /etc/resolv.conf && exec "$2"' \
  "$ip_tool" "$base/resolv.conf" "$build/Daemon/nimbra-daemon" &
daemon=$!

finish() {
  trap - INT TERM EXIT
  echo
  echo "disconnecting:"
  "$ctl" disconnect || true
  kill -TERM "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  rm -f "$NIMBRA_SINGBOX"
  echo "daemon stopped; its work directory (daemon.log, sing-box.log) stays in $NIMBRA_WORKDIR"
}
trap finish INT TERM EXIT

for _ in $(seq 100); do
  [ -S "$NIMBRA_SOCKET" ] && "$ctl" ping >/dev/null 2>&1 && break
  sleep 0.1
done

cat <<INFO
nimbra-daemon (development) pid $daemon: socket $NIMBRA_SOCKET
  work directory: $NIMBRA_WORKDIR (daemon.log is there)
connecting with $base/sample-config.json:
INFO
"$ctl" connect "$base/sample-config.json" "${connect_args[@]}"
echo "status:"
"$ctl" status
cat <<INFO
Talk to it from another terminal:
  NIMBRA_SOCKET=$NIMBRA_SOCKET $ctl status
  NIMBRA_SOCKET=$NIMBRA_SOCKET $ctl log
  NIMBRA_SOCKET=$NIMBRA_SOCKET $ctl log --daemon
Press Ctrl-C to disconnect and stop.
INFO
wait "$daemon" || true
