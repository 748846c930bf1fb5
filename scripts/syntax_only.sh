#!/bin/sh
# Compiler launcher of the header checks: their compiles only parse
# (-fsyntax-only) and write no object, so the object named after -o is
# made empty once the compile passed, and the build counts the step done.
"$@" || exit
out=
prev=
for a in "$@"; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
[ -z "$out" ] || : >"$out"
