#!/usr/bin/env bash
# pch_cc.sh <cmake> [-D<name>=<value>...] -- <compile command>...
# Launcher of the compiles of a shared precompiled header's target (vs_pch),
# which the build runs in the build directory. A path below that directory
# that the command gives clang through -Xclang is made relative to it, as the
# compiler cache makes the driver's own paths: the cache then hashes one
# command for every clone of the tree. When the compile writes a header
# (-x c++-header), its checksum is written beside it (cmake/checksum.cmake,
# run by <cmake> with the -D options given) before any compile that uses it,
# the target's own anchor too, looks the header up in the cache.
set -euo pipefail
sum=()
while [ "$1" != -- ]; do
  sum+=("$1")
  shift
done
shift
args=("$@")
out="" header=0
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
  -o) out=${args[i + 1]} ;;
  c++-header) [ "${args[i - 1]}" = -x ] && header=1 ;;
  "$PWD"/*) [ "${args[i - 1]}" = -Xclang ] && args[i]=${args[i]#"$PWD"/} ;;
  esac
done
"${args[@]}"
if [ "$header" = 1 ]; then
  "${sum[@]}" -DFILE="$out" -P "$(dirname "$0")/../cmake/checksum.cmake"
fi
