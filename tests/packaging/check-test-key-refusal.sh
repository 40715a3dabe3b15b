#!/bin/sh
# cpack refuses to package the local service's update test key: a tree whose programs carry it,
# and any staged file holding its bytes whatever the tree says. Installs nothing of the build
# (the staged files are small fixtures), so it runs in any configured tree.
#   check-test-key-refusal.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR CMAKE CPACK
set -eu

build=$1
source=$2
scratch=$3
cmake=$4
cpack=$5

fail=0
problem() {
    echo "FAIL: $*"
    fail=1
}
rm -rf "$scratch"
mkdir -p "$scratch"

# The key as the local service signs with it, taken from its private half.
key=$(openssl pkey -in "$source/tools/nimbra-devservice/data/updates/test-signing-key.pem" \
    -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
configured=$(sed -n 's/^set(CPACK_NIMBRA_TEST_KEY_HEX "\([0-9a-f]*\)")$/\1/p' "$build/CPackConfig.cmake")
[ "$key" = "$configured" ] || problem "cpack scans for '$configured', not the test key $key"

bytes() { perl -e 'print pack("H*", $ARGV[0])' "$1"; }

# package NAME ARGUMENT...: cpack on the build's configuration with nothing of the build
# installed; its output in NAME.log.
package() {
    name=$1
    shift
    (cd "$build" && "$cpack" -G DEB -B "$scratch/$name" --config "$build/CPackConfig.cmake" \
        -D CPACK_INSTALL_CMAKE_PROJECTS= "$@") >"$scratch/$name.log" 2>&1
}
# CMake wraps its messages: the log as one line.
said() { tr -s ' \n' '  ' <"$scratch/$1.log" | grep -q "$2"; }
refused() {
    if package "$1" "$@"; then
        problem "$1: cpack wrote a package"
    elif ! said "$1" "update test key.*release preset"; then
        cat "$scratch/$1.log"
        problem "$1: cpack failed without saying why"
    fi
}

# A tree configured with the test key is refused before anything is staged.
refused flagged -D CPACK_NIMBRA_CARRIES_TEST_KEY=ON

# A staged file with the key's bytes is refused though the tree says it has none; the same file
# with one byte of the key changed is packaged.
mkdir -p "$scratch/carrying" "$scratch/clean"
bytes "7f454c46${key}00ff" >"$scratch/carrying/program"
bytes "7f454c46${key%??}0000ff" >"$scratch/clean/program"
refused staged -D CPACK_NIMBRA_CARRIES_TEST_KEY=OFF \
    -D "CPACK_INSTALLED_DIRECTORIES=$scratch/carrying;/usr/lib/nimbra-vpn"
said staged "usr/lib/nimbra-vpn/program" || problem "the refusal names no file"
package clean -D CPACK_NIMBRA_CARRIES_TEST_KEY=OFF \
    -D "CPACK_INSTALLED_DIRECTORIES=$scratch/clean;/usr/lib/nimbra-vpn" ||
    { cat "$scratch/clean.log"; problem "a file without the key was refused"; }

# The scan itself: the key anywhere in a file is found and the file named; the key's digits a
# half byte out of step, or its bytes apart, are not the key.
scan() {
    rm -rf "$scratch/scan"
    mkdir -p "$scratch/scan/usr/bin"
    bytes "$1" >"$scratch/scan/usr/bin/$2"
    "$cmake" -DCPACK_TEMPORARY_INSTALL_DIRECTORY="$scratch/scan" -DCPACK_NIMBRA_TEST_KEY_HEX="$key" \
        -P "$source/cmake/PackageScanTestKey.cmake" >"$scratch/scan.log" 2>&1
}
fill() { perl -e 'print "0a" x $ARGV[0]' "$1"; }
while read -r name hex expect; do
    if scan "$hex" "$name"; then found=no; else found=yes; fi
    [ "$found" = "$expect" ] || problem "scan of $name: found $found, not $expect"
    if [ "$found" = yes ] && ! said scan "usr/bin/$name"; then problem "$name not named: $(cat "$scratch/scan.log")"; fi
done <<CASES
at-start ${key}$(fill 100) yes
at-end $(fill 100)${key} yes
apart $(fill 3)${key%${key#??????}}0a${key#??????}$(fill 3) no
in-the-middle $(fill 70)${key}$(fill 9) yes
half-byte-out-of-step a${key}0 no
nowhere $(fill 200) no
CASES
rm -rf "$scratch/scan"
mkdir -p "$scratch/scan"
"$cmake" -DCPACK_TEMPORARY_INSTALL_DIRECTORY="$scratch/scan" -DCPACK_NIMBRA_TEST_KEY_HEX="$key" \
    -P "$source/cmake/PackageScanTestKey.cmake" >"$scratch/scan.log" 2>&1 ||
    problem "an empty staging was refused: $(cat "$scratch/scan.log")"

if [ "$fail" -eq 0 ]; then echo "test key refused"; fi
exit "$fail"
