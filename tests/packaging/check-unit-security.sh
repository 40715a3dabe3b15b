#!/bin/sh
# The daemon runs as root: its unit must keep the sandbox that `systemd-analyze security` scores.
#   check-unit-security.sh UNIT_FILE [MAX_EXPOSURE]
# MAX_EXPOSURE on the tool's 0.0 (safe) to 10.0 (unsafe) scale, with one decimal; 3.5 unless given.
set -eu

unit=$1
limit=${2:-3.5}

if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIP: systemd-analyze is not installed"
    exit 77
fi

# The tool's own threshold is on a 0 to 100 scale.
threshold=$(echo "$limit" | awk '{ printf "%d", $1 * 10 + 0.5 }')
status=0
report=$(systemd-analyze security --offline=true --threshold="$threshold" "$unit" 2>&1) || status=$?
overall=$(printf '%s\n' "$report" | grep 'Overall exposure level' || true)
if [ -z "$overall" ]; then
    printf '%s\n' "$report"
    echo "FAIL: no exposure level for $unit"
    exit 1
fi
if [ "$status" -ne 0 ]; then
    printf '%s\n' "$report" | grep -v '^✓'
    echo "FAIL: exposure above $limit"
    exit 1
fi
echo "$overall (limit $limit)"
