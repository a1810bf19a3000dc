#!/bin/sh
# Installs the Debian packages the build and the tests need; quiet when nothing is missing.
set -e
packages="cmake ninja-build g++ clang lld llvm libclang-rt-14-dev \
  mingw-w64 libgtest-dev libgmock-dev libbenchmark-dev libssl-dev nlohmann-json3-dev libcli11-dev \
  openssl python3 python3-pefile libefivar-dev libefiboot-dev efivar efibootmgr \
  wine wine64 wine32:i386 \
  shim-signed grub-efi-amd64-signed systemd-boot-efi sbsigntool osslsigncode pesign efitools \
  gdisk fdisk dosfstools mtools strace"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The 32-bit Wine that runs the IA-32 flash agent needs the i386 architecture.
case "$missing" in
  *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386 ;;
esac
$sudo apt-get update -q >/dev/null
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing >/dev/null
