#!/bin/sh
# Builds the Debian package from a build tree into a scratch folder and checks what it holds.
#   check-package.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR VERSION
# Exit 77 (skipped) when the programs the package holds have not been built.
set -eu

build=$1
source=$2
scratch=$3
version=$4

for program in App/NimbraVPN Widgets/NimbraWidgets Daemon/nimbra-daemon; do
    if [ ! -x "$build/$program" ]; then
        echo "SKIP: $build/$program is not built (build every target first)"
        exit 77
    fi
done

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
/usr/bin/NimbraWidgets
/usr/lib/nimbra-vpn/nimbra-daemon
/usr/lib/systemd/system/nimbra-daemon.service
/usr/lib/systemd/system/nimbra-daemon.socket
/usr/share/applications/nimbra-vpn.desktop
/usr/share/polkit-1/rules.d/50-nimbra-vpn.rules
/usr/share/nimbra-vpn/service_tunnels.json
/usr/share/nimbra-vpn/Localization/en.lproj/Localizable.strings
"
if [ -f "$source/App/Design/icons/LogoIcon.svg" ]; then
    expected="$expected /usr/share/icons/hicolor/scalable/apps/nimbra-vpn.svg"
fi
for file in $expected; do
    grep -qx "$file" "$scratch/files" || problem "$file is not in the package"
done
for name in fake-sing-box nimbra-devservice nimbra-ctl sing-box; do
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

dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
    if [ ! -x "$scratch/control/$script" ]; then
        problem "$script is missing or not executable"
    elif ! sh -n "$scratch/control/$script"; then
        problem "$script does not parse"
    fi
done

# What the packaged scripts do through installs, upgrades and removals.
"$source/tests/packaging/check-maintainer-scripts.sh" "$scratch/control" "$scratch/scripts" ||
    problem "install scripts"

if [ "$fail" -eq 0 ]; then echo "package $(basename "$deb") checked"; fi
exit "$fail"
