#!/usr/bin/env bash
# Fails when a tracked C/C++ source differs from what the project's .clang-format makes of it.
# Fix with: git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

# The style file is read by version 14 (Debian 12); a newer one may format differently.
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "${version:-0}" != 14 ]; then
    echo "check-format: clang-format ${version:-?} found, the tree is formatted with 14" >&2
fi

if ! git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 -r -n 32 -P "$(nproc)" \
        clang-format --dry-run --Werror --style=file; then
    echo "check-format: the files above are not formatted; run clang-format -i on them" >&2
    exit 1
fi
echo "check-format: ok"
