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
