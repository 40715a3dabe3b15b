#!/usr/bin/env bash
# Fails when a `netns` test skipped although the run had root: CI gives those tests root, so a
# skip there means the namespace or kill-switch checks silently did not run.
#   scripts/check-netns-skips.sh BUILD_DIR JUNIT_FILE    (the JUnit file of that directory's ctest)
set -euo pipefail
build="$1" junit="$2"

if [ "$(id -u)" -ne 0 ]; then
    echo "check-netns-skips: not root, netns tests may skip"
    exit 0
fi

# ctest marks skipped tests (GTEST_SKIP, exit code 77) status="notrun".
mapfile -t netns < <(ctest --test-dir "$build" -N -L netns | sed -n 's/^ *Test *#[0-9]*: //p')
mapfile -t skipped < <(grep -o '<testcase name="[^"]*" [^>]*status="notrun"' "$junit" |
    sed 's/^<testcase name="\([^"]*\)".*/\1/')

bad=()
for name in "${skipped[@]}"; do
    for n in "${netns[@]}"; do
        if [ "$name" = "$n" ]; then bad+=("$name"); fi
    done
done

if ((${#bad[@]})); then
    echo "check-netns-skips: ${#bad[@]} netns test(s) skipped although running as root:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "Their output (ctest --test-dir $build -R <name> -V) says why." >&2
    exit 1
fi
echo "check-netns-skips: ok (${#netns[@]} netns tests, none skipped)"
