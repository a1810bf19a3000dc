#!/bin/sh
# Builds the disks of the real-loader scenarios from Debian's own binaries, as an installer
# lays them out: a GPT disk with one FAT EFI system partition (sgdisk, mkfs.vfat, mcopy).
#   debian_shim.img   \EFI\debian\ shimx64.efi, grubx64.efi, mmx64.efi, grub.cfg; the kernel
#                     and an initrd at the root
#   systemd_boot.img  \EFI\BOOT\BOOTX64.EFI systemd-boot, \loader\loader.conf, two entries
#                     (the Debian kernel with an initrd, and mmx64.efi as a plain EFI program)
# The GUIDs and the partition's place are fixed, so the scenarios' Boot#### variables name it.
# Usage: build.sh OUT_DIR KERNEL (KERNEL: the Debian kernel, from cmake/fetch-kernel.sh)
set -eu
out="$1"
kernel="$2"
here="$(cd "$(dirname "$0")" && pwd)"

need() {
  for f in "$@"; do
    if [ ! -s "$f" ]; then
      echo "loader disks: $f is missing; install it with: apt-get install shim-signed grub-efi-amd64-signed systemd-boot-efi (the kernel: cmake/fetch-kernel.sh)" >&2
      exit 1
    fi
  done
}
shim=/usr/lib/shim/shimx64.efi.signed
mokmanager=/usr/lib/shim/mmx64.efi.signed
grub=/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed
sdboot=/usr/lib/systemd/boot/efi/systemd-bootx64.efi
need "$shim" "$mokmanager" "$grub" "$sdboot" "$kernel"
for tool in sgdisk mkfs.vfat mcopy mmd openssl pesign sbsiglist python3; do
  command -v "$tool" >/dev/null || { echo "loader disks: $tool is missing; apt-get install gdisk dosfstools mtools openssl pesign sbsigntool python3" >&2; exit 1; }
done

mkdir -p "$out"
out="$(cd "$out" && pwd)"
disk_sectors=131072         # 64 MiB
first=2048
last=$((disk_sectors - 34))
part_sectors=$((last - first + 1))
disk_guid=4C4F4144-4552-4449-534B-000000000001
part_guid=4C4F4144-4552-4553-5030-000000000001
esp_type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B

# One disk: $1 the image, then pairs of "host file" "ESP path" to copy.
make_disk() {
  image="$1"; shift
  fat="$image.fat"
  rm -f "$image" "$fat"
  truncate -s $((disk_sectors * 512)) "$image"
  sgdisk -U "$disk_guid" -n "1:$first:$last" -t "1:$esp_type" -u "1:$part_guid" -c "1:EFI System Partition" "$image" >/dev/null
  truncate -s $((part_sectors * 512)) "$fat"
  mkfs.vfat -i 4C4F4144 -n ESP "$fat" >/dev/null
  while [ $# -ge 2 ]; do
    made=""
    for part in $(dirname "$2" | tr / ' '); do
      made="$made/$part"
      mmd -i "$fat" "::$made" 2>/dev/null || true  # already there
    done
    mcopy -i "$fat" -o "$1" "::$2"
    shift 2
  done
  dd if="$fat" of="$image" bs=512 seek="$first" conv=notrunc status=none
  rm -f "$fat"
}

# db as on a laptop sold with Windows: the third-party UEFI CA of 2011. Debian ships no copy of
# it on its own, but shim's first signature carries it in its certificate chain.
python3 - "$shim" "$out/shim_signature.p7" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
optional = pe + 24
directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
offset, size = struct.unpack_from("<II", data, directories + 4 * 8)
length = struct.unpack_from("<I", data, offset)[0]
open(sys.argv[2], "wb").write(data[offset + 8:offset + length])
PY
openssl pkcs7 -inform DER -in "$out/shim_signature.p7" -print_certs >"$out/shim_chain.pem"
python3 - "$out/shim_chain.pem" "$out/uefi_ca_2011.pem" <<'PY'
import sys
blocks, block, subject = {}, [], ""
for line in open(sys.argv[1]):
    if line.startswith("subject="):
        subject = line
    block.append(line)
    if line.startswith("-----END CERTIFICATE-----"):
        blocks[subject] = "".join(l for l in block if not l.startswith(("subject=", "issuer=")))
        block = []
match = [text for subject, text in blocks.items() if subject.rstrip().endswith("CN = Microsoft Corporation UEFI CA 2011")]
if len(match) != 1:
    sys.exit("loader disks: shim's signature carries no UEFI CA 2011 certificate")
open(sys.argv[2], "w").write(match[0])
PY
openssl x509 -in "$out/uefi_ca_2011.pem" -outform DER -out "$out/uefi_ca_2011.der"
rm -f "$out/shim_signature.p7" "$out/shim_chain.pem" "$out/uefi_ca_2011.pem"
# dbx with shim's Authenticode digest as pesign computes it, in a list sbsiglist writes.
# (efitools' hash-to-efi-sig-list fails on this shim, yet exits 0 with a zero digest.)
digest="$(pesign -h -i "$shim" | sed -n 's/^hash: *\([0-9a-f]\{64\}\)$/\1/p')"
[ -n "$digest" ] || { echo "loader disks: pesign gave no SHA-256 digest of $shim" >&2; exit 1; }
printf '%s' "$digest" | python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' >"$out/shim.sha256"
sbsiglist --owner 4C4F4144-4552-4442-5830-000000000001 --type sha256 --output "$out/dbx_shim.esl" "$out/shim.sha256"
rm -f "$out/shim.sha256"

# An initrd is only handed over, never unpacked before the kernel's stub ends: a small file.
initrd="$out/initrd.img"
printf 'loader-disk-initrd\n' >"$initrd"

make_disk "$out/debian_shim.img.part" \
  "$shim" /EFI/debian/shimx64.efi \
  "$grub" /EFI/debian/grubx64.efi \
  "$mokmanager" /EFI/debian/mmx64.efi \
  "$here/grub.cfg" /EFI/debian/grub.cfg \
  "$kernel" /vmlinuz \
  "$initrd" /initrd.img
mv "$out/debian_shim.img.part" "$out/debian_shim.img"

make_disk "$out/systemd_boot.img.part" \
  "$sdboot" /EFI/BOOT/BOOTX64.EFI \
  "$here/loader.conf" /loader/loader.conf \
  "$here/debian.conf" /loader/entries/debian.conf \
  "$here/mokmanager.conf" /loader/entries/mokmanager.conf \
  "$mokmanager" /EFI/tools/mmx64.efi \
  "$kernel" /vmlinuz \
  "$initrd" /initrd.img
mv "$out/systemd_boot.img.part" "$out/systemd_boot.img"
