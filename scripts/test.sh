#!/usr/bin/env bash
# Installs what is missing, builds everything once under AddressSanitizer and
# UndefinedBehaviorSanitizer (the `ci` preset), runs every test, and fails on a failed test or on
# any sanitizer report, also one from a daemon, engine or application that a test started.
#   scripts/test.sh [extra ctest arguments, e.g. -L unit]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
preset="${NIMBRA_PRESET:-ci}"
cmake --preset "$preset" >/dev/null
start=$SECONDS
cmake --build --preset "$preset"
echo "test: built in $((SECONDS - start)) s"

# The error, the first stack's frames (template names cut short) and the summary of one report.
summarize() {
    awk '
        /ERROR: |runtime error: / && !error { print; error = 1; next }
        /^ *#[0-9]+ / {
            if (!done && frames++ < 8) {
                fn = $0; sub(/^ *#[0-9]+ 0x[0-9a-f]+ in /, "", fn); sub(/ [^ ]*$/, "", fn)
                if (length(fn) > 90) fn = substr(fn, 1, 90) "..."
                printf "    %-4s %s  %s\n", $1, $NF, fn
            }
            next
        }
        /^ *$/ { if (frames) done = 1 }
        /^SUMMARY: / { print substr($0, 1, 160) }
    ' "$1"
}

reports="build/$preset/sanitizer-reports"
rm -f "$reports"/report.*
status=0
start=$SECONDS
ctest --preset "$preset" "$@" || status=$?
echo "test: tests ran in $((SECONDS - start)) s"

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
    echo "test: ${#found[@]} sanitizer report(s) (file name: program and process id):" >&2
    for f in "${found[@]}"; do
        echo "===== $f" >&2
        summarize "$f" >&2
    done
    if grep -qs "LeakSanitizer has encountered a fatal error" "${found[@]}"; then
        echo "test: LeakSanitizer cannot run here (it needs ptrace); configure with" \
            "-DNIMBRA_SANITIZE_LEAKS=OFF to run without leak checks" >&2
    fi
    status=1
fi
exit "$status"
