#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages, where it is missing.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libboost-dev libpcre3-dev libcapstone-dev libgtest-dev
  llvm-14-dev llvm-14-tools clang-14 lld-14 libclang-rt-14-dev
  python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
