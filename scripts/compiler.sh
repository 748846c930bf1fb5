# Sourced by the build scripts: vs_compiler <build-dir> <cc> <c++> exports
# CC and CXX (those already set win) and, when <build-dir> was configured
# with another C++ compiler, removes its cache so that CMake configures it
# afresh (the objects are then rebuilt, mostly from the compiler cache).
# The compiler cache takes the headers of a compile from the compiler's own
# dependency file (its depend mode): a miss then no longer runs the
# preprocessor first, which cost as much again as compiling a header alone.
# CCACHE_NODEPEND=1 turns it off (the cache refuses CCACHE_DEPEND=0).
[ -n "${CCACHE_NODEPEND:-}" ] || export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
vs_compiler() {
  local dir=$1 cached want
  export CC=${CC:-$2} CXX=${CXX:-$3}
  [ -f "$dir/CMakeCache.txt" ] || return 0
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  want=$(command -v "$CXX" || echo "$CXX")
  if [ "$(readlink -f "$cached")" != "$(readlink -f "$want")" ]; then
    echo "$dir was configured with $cached: configuring it afresh with $CXX"
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
}

# Sanitizer reports name functions and lines through the llvm-symbolizer
# of the clang that built the programs (beside it in its own directory;
# package llvm-14 for clang 14); without it they show only addresses.
vs_symbolizer() {
  local cc sym
  case ${CXX:-} in
    *clang*) cc=$CXX ;;
    *) cc=clang ;;
  esac
  cc=$(command -v "$cc") || return 0
  sym=$(dirname "$(readlink -f "$cc")")/llvm-symbolizer
  if [ ! -x "$sym" ]; then
    echo "no $sym: sanitizer reports will show no symbols" >&2
    return 0
  fi
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$sym}
  export TSAN_SYMBOLIZER_PATH=${TSAN_SYMBOLIZER_PATH:-$sym}
  export UBSAN_SYMBOLIZER_PATH=${UBSAN_SYMBOLIZER_PATH:-$sym}
}
vs_symbolizer
