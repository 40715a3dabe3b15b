#!/bin/sh
# Builds the Debian package from a build tree into a scratch folder and checks what it holds: its
# files and fields, no update test key, every program hardened, lintian without errors, and its
# install scripts.
#   check-package.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR VERSION
# Exit 77 (skipped) when the programs the package holds have not been built.
set -eu

build=$1
source=$2
scratch=$3
version=$4

for program in App/NimbraVPN Daemon/nimbra-daemon; do
    if [ ! -x "$build/$program" ]; then
        echo "SKIP: $build/$program is not built (build every target first)"
        exit 77
    fi
done

if grep -qx 'NIMBRA_UPDATE_TEST_KEY:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "SKIP: this tree's NimbraVPN carries the update test key, which cpack refuses"
    exit 77
fi

fail=0
problem() {
    echo "FAIL: $*"
    fail=1
}

rm -rf "$scratch"
mkdir -p "$scratch"
(cd "$build" && cpack -G DEB -B "$scratch" --config "$build/CPackConfig.cmake") >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    echo "FAIL: cpack"
    exit 1
}
deb=$(find "$scratch" -maxdepth 1 -name 'nimbra-vpn_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$scratch/cpack.log"; echo "FAIL: no package written"; exit 1; }

dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$scratch/files"

expected="
/usr/bin/NimbraVPN
/usr/lib/nimbra-vpn/nimbra-daemon
/usr/lib/systemd/system/nimbra-daemon.service
/usr/lib/systemd/system/nimbra-daemon.socket
/usr/share/applications/nimbra-vpn.desktop
/usr/share/polkit-1/rules.d/50-nimbra-vpn.rules
/usr/share/nimbra-vpn/service_tunnels.json
/usr/share/nimbra-vpn/Localization/en.lproj/Localizable.strings
/usr/share/doc/nimbra-vpn/copyright
/usr/share/doc/nimbra-vpn/changelog.gz
"
if [ -f "$source/App/Design/icons/LogoIcon.svg" ]; then
    expected="$expected /usr/share/icons/hicolor/scalable/apps/nimbra-vpn.svg"
fi
for file in $expected; do
    grep -qx "$file" "$scratch/files" || problem "$file is not in the package"
done
# Not the development programs, and not the widget process while it only starts and exits.
for name in fake-sing-box nimbra-devservice nimbra-ctl sing-box NimbraWidgets; do
    if grep -q "/$name\$" "$scratch/files"; then problem "$name is in the package"; fi
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = nimbra-vpn ] || problem "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || problem "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || problem "no Maintainer"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || problem "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# From shlibdeps (the programs' libraries) and the ones loaded at run time.
for package in libqt6core6 libc6 qml6-module-qtquick-controls \
    qml6-module-qtquick-layouts fonts-inter nftables adduser; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|\$\)" || problem "Depends lacks $package: $depends"
done

# The unit starts the daemon where the package puts it.
dpkg-deb -x "$deb" "$scratch/root"
exec_start=$(sed -n 's/^ExecStart=//p' "$scratch/root/usr/lib/systemd/system/nimbra-daemon.service")
[ -x "$scratch/root$exec_start" ] || problem "ExecStart $exec_start is not in the package"
grep -qx 'Exec=NimbraVPN' "$scratch/root/usr/share/applications/nimbra-vpn.desktop" ||
    problem "the desktop entry does not start NimbraVPN"

# The update test key's private half is in the repository: no packaged file may hold its public
# half. The scan must find it in a program known to carry it, or finding nothing proves nothing.
key=$(openssl pkey -in "$source/tools/nimbra-devservice/data/updates/test-signing-key.pem" \
    -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g')
holds_key() { LC_ALL=C grep -qaP "$key" "$1"; }
carrier="$build/tests/update/update_tests"
if [ -f "$carrier" ] && ! holds_key "$carrier"; then
    problem "the test key's bytes are not found in $carrier, which links it"
fi
find "$scratch/root" -type f >"$scratch/packaged"
while read -r file; do
    if holds_key "$file"; then problem "${file#"$scratch/root"} holds the update test key"; fi
done <"$scratch/packaged"

# Hardening of every program: position-independent, relocations read-only from the start, the
# stack protector, and fortified libc calls where the build optimises (they need the optimiser).
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
case "$build_type" in Release | RelWithDebInfo | MinSizeRel) fortified=yes ;; *) fortified=no ;; esac
elves=0
while read -r file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
    elves=$((elves + 1))
    name=${file#"$scratch/root"}
    readelf -hdlW --dyn-syms "$file" >"$scratch/readelf" 2>/dev/null || { problem "readelf $name"; continue; }
    # A program is a PIE; a library or plugin (no interpreter) is position-independent as any
    # shared object is, and carries no PIE flag.
    if grep -q 'Requesting program interpreter' "$scratch/readelf"; then
        grep -q 'Type:[[:space:]]*DYN' "$scratch/readelf" && grep -q 'Flags:.*PIE' "$scratch/readelf" ||
            problem "$name is not position-independent"
    else
        grep -q 'Type:[[:space:]]*DYN' "$scratch/readelf" || problem "$name is not position-independent"
    fi
    grep -q 'GNU_RELRO' "$scratch/readelf" || problem "$name has no RELRO"
    grep -qE '\(BIND_NOW\)|Flags:.* NOW' "$scratch/readelf" || problem "$name does not bind now"
    grep -q ' __stack_chk_fail' "$scratch/readelf" || problem "$name has no stack protector"
    if [ "$fortified" = yes ] && ! grep -qE ' __[a-z0-9_]+_chk(@|$)' "$scratch/readelf"; then
        problem "$name calls no fortified function ($build_type)"
    fi
done <"$scratch/packaged"
[ "$elves" -ge 2 ] || problem "only $elves programs in the package"

# Debian's compression for the changelog: the highest level (XFL 2) with no name or time in the
# gzip header.
header=$(head -c 10 "$scratch/root/usr/share/doc/nimbra-vpn/changelog.gz" | od -An -v -tx1 | tr -d ' \n')
case "$header" in
    1f8b08000000000002*) ;;
    *) problem "changelog.gz is not compressed with gzip -9n (header $header)" ;;
esac

# Lintian's errors; its warnings are printed but do not fail.
if ! command -v lintian >/dev/null; then
    problem "lintian is not installed (scripts/setup.sh installs it)"
elif ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log"
    problem "lintian reports errors"
else
    cat "$scratch/lintian.log"
fi

dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
    if [ ! -x "$scratch/control/$script" ]; then
        problem "$script is missing or not executable"
    elif ! sh -n "$scratch/control/$script"; then
        problem "$script does not parse"
    fi
done

# What the packaged scripts do through installs, upgrades and removals.
"$source/tests/packaging/check-maintainer-scripts.sh" "$scratch/control" \
    "$scratch/root/usr/lib/systemd/system" "$scratch/scripts" || problem "install scripts"

if [ "$fail" -eq 0 ]; then echo "package $(basename "$deb") checked"; fi
exit "$fail"
