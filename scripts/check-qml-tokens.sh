#!/usr/bin/env bash
# Screens and the design module's components take spacing, radii, control sizes and durations
# from the theme's tokens: a number written straight into one of those properties fails here.
# 0 and 1 (hairlines, none) and computed values stay allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
props='spacing|rowSpacing|columnSpacing|margins|[A-Za-z]*Margin|padding|[A-Za-z]*Padding|[A-Za-z]*[rR]adius|duration|interval|delay|size|implicitWidth|implicitHeight|width|height|Layout\.(preferred|minimum|maximum)(Width|Height)'
# A property (possibly a declared one) whose value starts with a literal other than 0 or 1, or
# an animation that sets its duration inline.
found=$(grep -nE "^\s*(property\s+\w+\s+)?([A-Za-z]+\.)*($props)\s*:\s*-?([2-9]|[1-9][0-9]+|1\.[0-9]*[1-9])" \
          App/UI/qml/*.qml App/Design/qml/*.qml || true)
inline=$(grep -nE "\b(duration|interval|delay)\s*:\s*[0-9]*[1-9]" App/UI/qml/*.qml App/Design/qml/*.qml || true)
all=$(printf '%s\n%s\n' "$found" "$inline" | sed '/^$/d' | sort -u)
if [[ -n "$all" ]]; then
    echo "QML literals where a theme token belongs:"
    echo "$all"
    exit 1
fi
