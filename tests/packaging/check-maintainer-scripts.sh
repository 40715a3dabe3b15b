#!/bin/sh
# Runs the package's install scripts as dpkg would through a first install, upgrades, a removal,
# a reinstall and a purge, in a scratch root (DPKG_ROOT), and checks the state each step leaves.
# The system's deb-systemd-helper and deb-systemd-invoke run as they are (both keep to
# DPKG_ROOT); systemctl, getent and addgroup are stand-ins, so the host's systemd and groups are
# never touched.
#   check-maintainer-scripts.sh SCRIPTS_DIR UNITS_DIR SCRATCH_DIR
# Exit 77 (skipped) without the systemd helpers (init-system-helpers).
set -eu

scripts=$(cd "$1" && pwd)
units=$(cd "$2" && pwd)
scratch=$3
for helper in deb-systemd-helper deb-systemd-invoke; do
    if ! command -v "$helper" >/dev/null; then
        echo "SKIP: $helper is not installed (init-system-helpers)"
        exit 77
    fi
done
rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
root="$scratch/root"
stubs="$scratch/stubs"
mkdir -p "$root" "$stubs" "$scratch/active"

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

# systemctl as systemd would answer for the scratch root: a unit is enabled by its link in a
# .wants folder, masked by a link to /dev/null, and active while a file of its name is in
# active/. "restart UNIT" lines in the calls tell which running units were restarted.
etc="$root/etc/systemd/system"
cat >"$stubs/systemctl" <<STUB
#!/bin/sh
echo "systemctl \$*" >>"$scratch/calls"
action=
units=
for argument in "\$@"; do
    case "\$argument" in
        -*) ;;
        *) if [ -z "\$action" ]; then action=\$argument; else units="\$units \$argument"; fi ;;
    esac
done
masked() { [ "\$(readlink "$etc/\$1" 2>/dev/null)" = /dev/null ]; }
for unit in \$units; do
    case "\$action" in
        is-enabled)
            if masked "\$unit"; then echo masked; exit 1; fi
            if ls "$etc"/*.wants/"\$unit" >/dev/null 2>&1; then echo enabled; else echo disabled; exit 1; fi ;;
        is-active) [ -e "$scratch/active/\$unit" ] || exit 3 ;;
        start)
            if masked "\$unit" || [ ! -e "$root/usr/lib/systemd/system/\$unit" ]; then exit 1; fi
            touch "$scratch/active/\$unit" ;;
        stop) rm -f "$scratch/active/\$unit" ;;
        try-restart) if [ -e "$scratch/active/\$unit" ]; then echo "restart \$unit" >>"$scratch/calls"; fi ;;
        *) echo "systemctl stand-in: \$action is not expected" >&2; exit 1 ;;
    esac
done
exit 0
STUB
printf '#!/bin/sh\n[ -e "%s/group" ]\n' "$scratch" >"$stubs/getent"
printf '#!/bin/sh\necho "addgroup $*" >>"%s/calls"; touch "%s/group"\n' "$scratch" "$scratch" >"$stubs/addgroup"
chmod +x "$stubs/systemctl" "$stubs/getent" "$stubs/addgroup"

# The package's files as dpkg unpacks and removes them.
unpack() {
    mkdir -p "$root/usr/lib/systemd/system"
    cp "$units/nimbra-daemon.socket" "$units/nimbra-daemon.service" "$root/usr/lib/systemd/system/"
}
unpacked_files_removed() { rm -f "$root/usr/lib/systemd/system/nimbra-daemon."*; }

# run SCRIPT ARGUMENT...: one script call as dpkg makes it; its calls replace the last ones.
run() {
    script=$1
    shift
    : >"$scratch/calls"
    DPKG_ROOT="$root" DPKG_MAINTSCRIPT_PACKAGE=nimbra-vpn DPKG_MAINTSCRIPT_NAME="$script" \
        PATH="$stubs:$PATH" sh "$scripts/$script" "$@" 2>"$scratch/stderr" ||
        problem "$script $* failed: $(cat "$scratch/stderr")"
}
calls() { grep -c "$1" "$scratch/calls" || true; }
masked() { [ "$(readlink "$etc/nimbra-daemon.socket" 2>/dev/null)" = /dev/null ]; }
enabled() { ! masked && ls "$etc"/*.wants/nimbra-daemon.socket >/dev/null 2>&1; }
active() { [ -e "$scratch/active/$1" ]; }
# state WHAT ENABLED SOCKET-ACTIVE: the socket's state after a step (yes/no each).
state() {
    if enabled; then e=yes; else e=no; fi
    if active nimbra-daemon.socket; then a=yes; else a=no; fi
    [ "$e $a" = "$2 $3" ] || problem "$1: socket enabled $e, listening $a; not $2, $3"
}

old=0.1.0
new=0.2.0
mkdir -p "$root/run/systemd/system"

# A first install makes the group and enables and starts the socket.
unpack
run postinst configure
[ "$(calls '^addgroup --system --quiet nimbra-vpn$')" = 1 ] || problem "the first install made no group"
state "first install" yes yes

# An upgrade: the old version's prerm and postrm, then the new postinst. A running daemon is
# restarted on the new program; the socket's enabled state is the admin's.
touch "$scratch/active/nimbra-daemon.service"
run prerm upgrade "$new"
[ -s "$scratch/calls" ] && problem "prerm upgrade ran [$(cat "$scratch/calls")]"
run postrm upgrade "$new"
run postinst configure "$old"
[ "$(calls '^restart nimbra-daemon.service$')" = 1 ] || problem "the upgrade did not restart the daemon"
[ "$(calls addgroup)" = 0 ] || problem "the upgrade made the group again"
state "upgrade" yes yes
rm -f "$scratch/active/nimbra-daemon.service"
run postinst configure "$old"
[ "$(calls '^restart')" = 0 ] || problem "the upgrade started a daemon that was not running"

# An admin's "disable --now" outlives upgrades; so does a mask of their own.
rm -f "$etc"/*.wants/nimbra-daemon.socket "$scratch/active/nimbra-daemon.socket"
for step in 1 2; do
    run prerm upgrade "$new"
    run postinst configure "$old"
    state "upgrade $step after disable" no no
done
mkdir -p "$etc"
ln -s /dev/null "$etc/nimbra-daemon.socket"
run postinst configure "$old"
masked || problem "an upgrade lifted the admin's mask"
rm "$etc/nimbra-daemon.socket"

# Removal stops the socket and the daemon and masks the socket while its unit is gone; a
# reinstall (the configuration kept: configure with the last version) lifts the mask and finds
# the enabled state the removal left.
for before in enabled disabled; do
    if [ "$before" = enabled ]; then
        # The admin's "enable --now".
        mkdir -p "$etc/sockets.target.wants"
        ln -sf /usr/lib/systemd/system/nimbra-daemon.socket "$etc/sockets.target.wants/"
        touch "$scratch/active/nimbra-daemon.socket"
    else
        rm -f "$etc"/*.wants/nimbra-daemon.socket "$scratch/active/nimbra-daemon.socket"
    fi
    touch "$scratch/active/nimbra-daemon.service"
    run prerm remove
    active nimbra-daemon.socket && problem "the removal ($before) left the socket listening"
    active nimbra-daemon.service && problem "the removal ($before) left the daemon running"
    unpacked_files_removed
    run postrm remove
    masked || problem "the removal ($before) did not mask the socket"
    unpack
    run postinst configure "$new"
    masked && problem "the reinstall ($before) left the socket masked"
    if [ "$before" = enabled ]; then
        state "reinstall ($before)" yes yes
    else
        state "reinstall ($before)" no no
    fi
done

# Purging forgets the socket's state and removes the daemon's files: the next install is a first
# one again.
run prerm remove
unpacked_files_removed
run postrm remove
mkdir -p "$root/var/lib/nimbra-vpn"
touch "$root/var/lib/nimbra-vpn/state"
run postrm purge
[ -e "$root/var/lib/nimbra-vpn" ] && problem "purge left /var/lib/nimbra-vpn"
masked && problem "purge left the socket masked"
if find "$root/etc" "$root/var/lib/systemd" -name 'nimbra-daemon*' 2>/dev/null | grep .; then
    problem "purge left the links or state above"
fi
unpack
run postinst configure
state "install after purge" yes yes

# Without a running systemd (a chroot, an image build): the group, and the socket enabled for the
# first boot; nothing asks systemd.
rm -rf "$root" "$scratch/group" "$scratch/active"/*
mkdir -p "$root"
unpack
run postinst configure
[ "$(calls '^addgroup')" = 1 ] || problem "no group without systemd"
[ "$(calls '^systemctl')" = 0 ] || problem "systemctl called without systemd: $(cat "$scratch/calls")"
state "first install without systemd" yes no

if [ "$fail" -eq 0 ]; then echo "install scripts checked"; fi
exit "$fail"
