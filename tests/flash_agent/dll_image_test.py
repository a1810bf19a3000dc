#!/usr/bin/env python3
"""Checks each built flash agent DLL as a file: the import table and exports (check_dll.py), the
markers of the configuration block and the 150 bytes of the firmware header at "$MODIFYSIG$".

Usage: dll_image_test.py CHECK_DLL_PY OUT_DIR. Exits 77 (skipped) when no DLL was built."""
import importlib.util
import os
import struct
import sys

HEADER = [  # offset, format, value
    (0, "12s", b"$MODIFYSIG$\0"), (12, "<I", 4), (16, "30s", b"K7Q2RN".ljust(30, b"\0")),
    (46, "10s", b"\0" * 10), (56, "<I", 0x01300000), (60, "<I", 0x02000000), (64, "<I", 0x02000800),
    (68, "<I", 0x000D0000),
    (72, "<10I", (0x00D30000, 0x00060000, 0x003B0000, 0x00030000, 0x00430000, 0x00900000,
                  0x01120000, 0x00160000, 0x00300000, 0)),
    (112, "B", 1), (113, "B", 1), (114, "B", 0), (115, "<I", 0x02550000), (119, "<I", 0x02520000),
    (123, "<I", 0), (127, "<I", 0), (131, "<I", 0x12345678), (135, "15s", b"$MODIFYSIGEND$\0"),
]
INITIAL = {  # exported variable, format, value
    "TVEX_mb": ("12s", b"K7Q2RN".ljust(12, b"\0")), "TVEX_major_version": ("4s", b"3\0\0\0"),
    "TVEX_minor_version": ("4s", b"33\0\0"), "TVEX_hardware_compatible_version": ("<I", 0x80000001),
    "TVEX_date": ("12s", b"01/23/2026\0\0"), "TVEX_flash_size": ("<I", 0x01300000),
    "TVEX_caller_id": ("<I", 0xFFFFFFFF), "TVEX_systemflag": ("<I", 14),
    "TVEX_Model_String": ("12s", b"K7Q2RN".ljust(12, b"\0")), "TVEX_pmbase": ("<I", 0x1800),
    "TVEX_A_S5_Pkg": ("<I", 7), "TVEX_logo": ("<I", 1),
    "TVEX_WL": ("100s", (b"\0$WHLIST$\0").ljust(100, b"\0")), "TVEX_product": ("B", 0), "TVEX_customer": ("B", 0),
    "TVEX_boot_block_version": ("<I", 0), "TVEX_block_count": ("<I", 0), "TVEX_message": ("128s", b"\0" * 128),
}


def load_checker(path):
    spec = importlib.util.spec_from_file_location("check_dll", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def check_one(checker, path):
    failures = []
    report = checker.check(path)
    failures += report["problems"]
    data = open(path, "rb").read()
    image = checker.PeImage(data)
    exports = image.exports()
    for marker in (b"$MODIFYSIG$\0", b"$MODIFYSIGEND$\0", b"$PEHEADER$\0", b"$PEEND$\0", b"$PEVER$\0",
                   b"$PEVEREnd$\0", b"$WHLIST$\0"):
        if data.count(marker) != 1:
            failures.append("marker %r occurs %d times" % (marker, data.count(marker)))
    at = data.find(b"$MODIFYSIG$\0")
    if at >= 0:
        for offset, fmt, value in HEADER:
            got = struct.unpack_from(fmt, data, at + offset)
            got = got[0] if len(got) == 1 else got
            if got != value:
                failures.append("header +%d is %r, not %r" % (offset, got, value))
    if not failures:
        header = data.find(b"$PEHEADER$\0")
        end = data.find(b"$PEEND$\0")
        for name in ("TVEX_mb", "TVEX_major_version", "TVEX_minor_version", "TVEX_hardware_compatible_version",
                     "TVEX_date", "TVEX_flash_size", "TVEX_caller_id", "TVEX_systemflag", "TVEX_Model_String"):
            o = image.offset(exports[name])
            if not header < o < end:
                failures.append("%s lies outside $PEHEADER$ ... $PEEND$" % name)
        for name, (fmt, value) in INITIAL.items():
            got = struct.unpack_from(fmt, data, image.offset(exports[name]))[0]
            if got != value:
                failures.append("%s starts as %r, not %r" % (name, got, value))
        if image.offset(exports["TVEX_WL"]) + 1 != data.find(b"$WHLIST$\0"):
            failures.append("$WHLIST$ is not at byte 1 of TVEX_WL")
        ver = data.find(b"$PEVER$\0") + 8
        stamp = data[ver:data.find(b"$PEVEREnd$\0")].split(b"\0")
        stamp = [s for s in stamp if s]
        if len(stamp) != 3 or len(stamp[0]) != 10 or stamp[0][2:3] != b"/" or len(stamp[1]) != 8:
            failures.append("build stamp is %r" % stamp)
    return failures


def main():
    checker = load_checker(sys.argv[1])
    paths = [os.path.join(sys.argv[2], n) for n in ("FlashAgentX64.dll", "FlashAgentIa32.dll")]
    present = [p for p in paths if os.path.exists(p)]
    if not present:
        print("no flash agent DLL in %s: skipped" % sys.argv[2])
        return 77
    failed = 0
    for path in present:
        failures = check_one(checker, path)
        for failure in failures:
            print("FAIL %s: %s" % (os.path.basename(path), failure))
        failed += bool(failures)
        print("%s %s" % ("FAIL" if failures else "ok  ", os.path.basename(path)))
    print("%d passed, %d failed" % (len(present) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
