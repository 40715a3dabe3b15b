#!/usr/bin/env bash
# Builds the unit and integration tests and the programs they start with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs them, and fails on any sanitizer report, also one from a
# daemon or engine that a test started.
#   scripts/sanitize.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan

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

reports=build/asan/sanitizer-reports
mkdir -p "$reports"
rm -f "$reports"/report.*
status=0
ctest --preset asan "$@" || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
    echo "sanitize: ${#found[@]} sanitizer report(s) (file name: program and process id):" >&2
    for f in "${found[@]}"; do
        echo "===== $f" >&2
        summarize "$f" >&2
    done
    if grep -qs "LeakSanitizer has encountered a fatal error" "${found[@]}"; then
        echo "sanitize: LeakSanitizer cannot run here (it needs ptrace); configure with" \
            "-DNIMBRA_SANITIZE_LEAKS=OFF to run without leak checks" >&2
    fi
    status=1
fi
exit "$status"
