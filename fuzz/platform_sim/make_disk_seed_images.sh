#!/bin/sh
# Disk images for the disk image fuzz target, made by the tools users make them with: a GPT
# disk with a FAT32 and a FAT12 partition, an MBR disk with FAT16, a FAT12 volume over a whole
# disk; WRITER then puts them into SEED_DIR in the target's input form. Without the tools no
# image is made and the fuzzer starts from nothing.
#   make_disk_seed_images.sh DIR WRITER SEED_DIR
set -e
dir=$1
mkdir -p "$dir/src/EFI/BOOT" "$dir/src/EFI/Some Vendor"
for t in sgdisk sfdisk mkfs.vfat mcopy; do command -v $t >/dev/null 2>&1 || exit 0; done
export MTOOLS_SKIP_CHECK=1
head -c 3000 /dev/zero | tr '\0' 'B' > "$dir/src/EFI/BOOT/BOOTX64.EFI"
printf 'timeout 3\n' > "$dir/src/EFI/Some Vendor/loader configuration.conf"
printf 'x' > "$dir/src/readme.txt"

gpt=$dir/gpt.img
rm -f "$gpt" && truncate -s 40M "$gpt"
sgdisk -n 1:2048:+34M -t 1:ef00 -n 2:0:+1M -t 2:0700 "$gpt" >/dev/null
mkfs.vfat -F 32 -s 1 -S 512 --offset 2048 "$gpt" 34816 >/dev/null 2>&1
mcopy -s -i "$gpt@@1M" "$dir/src/EFI" "$dir/src/readme.txt" ::
mkfs.vfat -F 12 --offset 71680 "$gpt" 1024 >/dev/null 2>&1
mcopy -s -i "$gpt@@$((71680 * 512))" "$dir/src/EFI" ::

mbr=$dir/mbr.img
rm -f "$mbr" && truncate -s 4M "$mbr"
printf 'label: dos\nstart=2048, size=6144, type=ef\n' | sfdisk -q "$mbr"
mkfs.vfat -F 16 -s 1 --offset 2048 "$mbr" 3072 >/dev/null 2>&1
mcopy -s -i "$mbr@@1M" "$dir/src/EFI" "$dir/src/readme.txt" ::

stick=$dir/stick.img
rm -f "$stick" && truncate -s 256K "$stick"
mkfs.vfat -F 12 "$stick" >/dev/null 2>&1
mcopy -s -i "$stick" "$dir/src/EFI" ::

"$2" "$3" "$gpt" "$mbr" "$stick"
