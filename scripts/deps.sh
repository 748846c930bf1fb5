#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the system need.
set -euo pipefail
# llvm-14: the symbolizer of clang 14 (llvm-symbolizer), which names the
# functions and lines of sanitizer reports.
PKGS=(cmake ninja-build g++ clang libclang-rt-14-dev llvm-14 lld ccache pkg-config clang-format libgtest-dev libgmock-dev libbenchmark-dev
      libssl-dev libsqlite3-dev zlib1g-dev regina-rexx libregina3-dev openjdk-17-jdk-headless)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
