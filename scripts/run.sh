#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
echo "Built: build/dev/App/NimbraVPN, build/dev/Daemon/nimbra-daemon, build/dev/Widgets/NimbraWidgets"
