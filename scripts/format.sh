#!/usr/bin/env bash
# Formats the tracked C and C++ sources with the repository's .clang-format.
#   scripts/format.sh           rewrites the files that are off
#   scripts/format.sh --check   changes nothing; fails naming each file that is off (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
"$(pwd)/scripts/deps.sh"
mode=(-i)
[ "${1:-}" = --check ] && mode=(--dry-run -Werror)
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 -r -n 64 -P "$(nproc)" clang-format "${mode[@]}"
