#!/bin/sh
# Runs the package's install scripts as dpkg would through a first install, upgrades, a removal,
# a reinstall and a purge, with stand-ins for the system's commands and a scratch root
# (DPKG_ROOT), and checks what each step ran and left.
#   check-maintainer-scripts.sh SCRIPTS_DIR SCRATCH_DIR
set -eu

scripts=$(cd "$1" && pwd)
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
root="$scratch/root"
stubs="$scratch/stubs"
mkdir -p "$root" "$stubs"

fail=0
problem() {
    echo "FAIL: $*"
    fail=1
}

# The scripts run as root here: a system path they touch outside DPKG_ROOT would be the host's.
if grep -vE '^[[:space:]]*#' "$scripts/postinst" "$scripts/prerm" "$scripts/postrm" |
    grep -E '(^|[[:space:]"'"'"'=])/(var|run|etc|usr|lib)/'; then
    echo "FAIL: a path outside \$DPKG_ROOT (above); not running the scripts"
    exit 1
fi

# Never the host's own commands. systemctl keeps the socket's enabled state in a file, as the
# real one keeps it in a link.
cat >"$stubs/systemctl" <<STUB
#!/bin/sh
echo "systemctl \$*" >>"$scratch/calls"
case "\$1" in
    enable) touch "$scratch/enabled" ;;
    disable) rm -f "$scratch/enabled" ;;
    is-enabled) [ -e "$scratch/enabled" ] ;;
esac
STUB
printf '#!/bin/sh\n[ -e "%s/group" ]\n' "$scratch" >"$stubs/getent"
printf '#!/bin/sh\necho "addgroup $*" >>"%s/calls"; touch "%s/group"\n' "$scratch" "$scratch" >"$stubs/addgroup"
chmod +x "$stubs/systemctl" "$stubs/getent" "$stubs/addgroup"

# run SCRIPT ARGUMENT...: one script call as dpkg makes it; its calls replace the last ones.
run() {
    script=$1
    shift
    : >"$scratch/calls"
    DPKG_ROOT="$root" PATH="$stubs:$PATH" sh "$scripts/$script" "$@" ||
        problem "$script $* failed"
}
# expect WHAT CALLS: the calls of the last run, one a line.
expect() {
    [ "$(cat "$scratch/calls")" = "$2" ] || problem "$1 ran [$(cat "$scratch/calls")], not [$2]"
}
enabled() { [ -e "$scratch/enabled" ]; }

old=0.1.0
new=0.2.0
mkdir -p "$root/run/systemd/system"

# A first install makes the group and enables and starts the socket.
run postinst configure
expect "first install" "addgroup --system --quiet nimbra-vpn
systemctl daemon-reload
systemctl enable nimbra-daemon.socket
systemctl start nimbra-daemon.socket"
enabled || problem "the first install left the socket disabled"

# An upgrade: the old version's prerm and postrm, then the new postinst. A running daemon is
# restarted on the new program; the socket's enabled state is the admin's.
run prerm upgrade "$new"
expect "prerm upgrade" ""
run postrm upgrade "$new"
run postinst configure "$old"
expect "upgrade" "systemctl daemon-reload
systemctl try-restart nimbra-daemon.service"
enabled || problem "the upgrade disabled the socket"

# An admin's "disable" outlives the next upgrade; running it again changes nothing.
rm -f "$scratch/enabled"
run prerm upgrade "$new"
run postinst configure "$old"
run postinst configure "$old"
expect "upgrade after disable" "systemctl daemon-reload
systemctl try-restart nimbra-daemon.service"
enabled && problem "the upgrade enabled the socket the admin disabled"

# Removal stops and disables; a reinstall (the configuration kept: configure with the last
# version) brings back the enabled state the removal found.
for before in enabled disabled; do
    if [ "$before" = enabled ]; then touch "$scratch/enabled"; else rm -f "$scratch/enabled"; fi
    run prerm remove
    expect "prerm remove ($before)" "systemctl is-enabled --quiet nimbra-daemon.socket
systemctl stop nimbra-daemon.socket nimbra-daemon.service
systemctl disable nimbra-daemon.socket nimbra-daemon.service"
    enabled && problem "the removal left the socket enabled"
    run postrm remove
    expect "postrm remove ($before)" "systemctl daemon-reload"
    run postinst configure "$new"
    if [ "$before" = enabled ]; then
        expect "reinstall ($before)" "systemctl daemon-reload
systemctl enable nimbra-daemon.socket
systemctl start nimbra-daemon.socket"
    else
        expect "reinstall ($before)" "systemctl daemon-reload
systemctl try-restart nimbra-daemon.service"
        enabled && problem "the reinstall enabled the socket the admin disabled"
    fi
done

# Purging removes the daemon's state, the removal's note with it.
run prerm remove
run postrm remove
mkdir -p "$root/var/lib/nimbra-vpn"
touch "$root/var/lib/nimbra-vpn/state"
run postrm purge
[ -e "$root/var/lib/nimbra-vpn" ] && problem "purge left /var/lib/nimbra-vpn"

# Without a running systemd (a chroot, an image build) only the group is made.
rm -rf "$root/run/systemd/system" "$scratch/group"
run postinst configure
expect "first install without systemd" "addgroup --system --quiet nimbra-vpn"

if [ "$fail" -eq 0 ]; then echo "install scripts checked"; fi
exit "$fail"
