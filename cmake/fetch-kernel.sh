#!/bin/sh
# Fetches Debian's current amd64 kernel package once and keeps only its compressed kernel (an
# EFI-stub PE image) as build/cache/vmlinuz; the package itself is not kept. Quiet when the
# cached kernel is there already. Usage: fetch-kernel.sh [BUILD_DIR]
set -e
build="${1:-build}"
cache="$build/cache"
[ -s "$cache/vmlinuz" ] && exit 0
mkdir -p "$cache"
work="$(mktemp -d "$cache/fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# linux-image-amd64 is the metapackage; the kernel is in the package it depends on.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1
}
package="$(kernel_package)"
# A machine whose package lists were cleaned (as container images are) learns them first.
if [ -z "$package" ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
  $sudo apt-get update -q >/dev/null 2>&1 || true
  package="$(kernel_package)"
fi
if [ -z "$package" ]; then
  echo "fetch-kernel: apt knows no linux-image-amd64; run 'apt-get update' first" >&2
  exit 1
fi
echo "Fetching $package (once, into $cache)"
(cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package" >/dev/null)
deb="$(ls "$work"/*.deb)"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards './boot/vmlinuz-*'
mv "$work"/boot/vmlinuz-* "$cache/vmlinuz.part"
echo "$package" >"$cache/vmlinuz.package"
mv "$cache/vmlinuz.part" "$cache/vmlinuz"
