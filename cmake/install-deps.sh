#!/bin/sh
# Installs the Debian packages the build and the tests need; quiet when nothing is missing.
set -e
packages="cmake ninja-build g++ clang lld llvm libclang-rt-14-dev \
  mingw-w64 libgtest-dev libgmock-dev libbenchmark-dev libssl-dev nlohmann-json3-dev \
  openssl python3 python3-pefile libefivar-dev efivar"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing >/dev/null
