#!/usr/bin/env python3
"""Checks a built flash agent DLL: machine, no entry point, relocations, the exact exports and
an import table limited to hwport, kernel32, advapi32 and the run-time's malloc/free.

Usage: check_dll.py DLL [--json]. Exit 0 ok, 1 refused, 2 bad usage or unreadable file."""
import json
import struct
import sys

ALLOWED_IMPORTS = {
    "hwport.dll": {"TVIO_SendDebugString", "TVIO_AllocateMemory", "TVIO_FreeMemory", "TVIO_GetROMData",
                   "TVIO_FreeROMData", "TVIO_SmiFlash", "TVIO_SmmLock", "TVIO_SmmUnlock", "TVIO_SmmControl"},
    "kernel32.dll": {"GetSystemFirmwareTable", "GetFirmwareEnvironmentVariableW", "GetCurrentProcess",
                     "CloseHandle", "GetLastError"},
    "advapi32.dll": {"OpenProcessToken", "LookupPrivilegeValueW", "AdjustTokenPrivileges"},
    "msvcrt.dll": {"malloc", "free"},
}
EXPORTED_FUNCTIONS = ["TVEX_check_bios_image", "TVEX_get_bios_image", "TVEX_update_bios_firmware"]
EXPORTED_VARIABLES = ["TVEX_mb", "TVEX_major_version", "TVEX_minor_version", "TVEX_hardware_compatible_version",
                      "TVEX_date", "TVEX_flash_size", "TVEX_caller_id", "TVEX_systemflag", "TVEX_Model_String",
                      "TVEX_pmbase", "TVEX_A_S5_Pkg", "TVEX_logo", "TVEX_WL", "TVEX_product", "TVEX_customer",
                      "TVEX_boot_block_version", "TVEX_block_count", "TVEX_message"]


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections, _, _, _, optsize, self.characteristics = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        self.magic = struct.unpack_from("<H", data, opt)[0]
        self.entry = struct.unpack_from("<I", data, opt + 16)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.image_base = struct.unpack_from("<I" if self.magic == 0x10B else "<Q", data,
                                             opt + (28 if self.magic == 0x10B else 24))[0]
        self.dll_characteristics = struct.unpack_from("<H", data, opt + 70)[0]
        self.directories = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        sec = opt + optsize
        for i in range(nsections):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, sec + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), va, vsize, rawptr, rawsize))

    def offset(self, rva):
        for _, va, vsize, rawptr, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return rawptr + rva - va
        raise ValueError("RVA %x outside every section" % rva)

    def cstring(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode()

    def imports(self):
        rva, size = self.directories[1]
        result = {}
        if rva == 0:
            return result
        o = self.offset(rva)
        while True:
            lookup, _, _, name, thunk = struct.unpack_from("<IIIII", self.data, o)
            if name == 0:
                break
            dll = self.cstring(name).lower()
            names = result.setdefault(dll, [])
            t = self.offset(lookup or thunk)
            width, flag = (4, 0x80000000) if self.magic == 0x10B else (8, 1 << 63)
            while True:
                entry = struct.unpack_from("<I" if width == 4 else "<Q", self.data, t)[0]
                if entry == 0:
                    break
                names.append("#%d" % (entry & 0xFFFF) if entry & flag else self.cstring((entry & 0x7FFFFFFF) + 2))
                t += width
            o += 20
        return result

    def exports(self):
        rva, size = self.directories[0]
        if rva == 0:
            return {}
        o = self.offset(rva)
        _, _, _, _, _, base, nfuncs, nnames, funcs, names, ordinals = struct.unpack_from("<IIHHIIIIIII", self.data, o)
        result = {}
        for i in range(nnames):
            name = self.cstring(struct.unpack_from("<I", self.data, self.offset(names) + 4 * i)[0])
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinals) + 2 * i)[0]
            result[name] = struct.unpack_from("<I", self.data, self.offset(funcs) + 4 * ordinal)[0]
        return result

    def section_of(self, rva):
        for name, va, vsize, _, rawsize in self.sections:
            if va <= rva < va + max(vsize, rawsize):
                return name
        return None


def check(path):
    with open(path, "rb") as f:
        image = PeImage(f.read())
    problems = []
    if image.machine not in (0x8664, 0x14C):
        problems.append("machine %x is neither x86-64 nor IA-32" % image.machine)
    if not image.characteristics & 0x2000:
        problems.append("not a DLL")
    if image.entry != 0:
        problems.append("has an entry point at %x" % image.entry)
    if image.directories[5][0] == 0:
        problems.append("no base relocations")
    imports = image.imports()
    for dll, names in imports.items():
        allowed = ALLOWED_IMPORTS.get(dll)
        if allowed is None:
            problems.append("imports from %s" % dll)
            continue
        for name in names:
            if name not in allowed:
                problems.append("imports %s from %s" % (name, dll))
    exports = image.exports()
    expected = set(EXPORTED_FUNCTIONS + EXPORTED_VARIABLES)
    if set(exports) != expected:
        problems.append("exports differ: extra %s, missing %s" % (sorted(set(exports) - expected),
                                                                  sorted(expected - set(exports))))
    else:
        for name in EXPORTED_FUNCTIONS:
            if image.section_of(exports[name]) != ".text":
                problems.append("%s is not code" % name)
        addresses = [exports[name] for name in EXPORTED_VARIABLES]
        if addresses != sorted(addresses):
            problems.append("exported variables are not in declaration order")
        for name in EXPORTED_VARIABLES:
            if image.section_of(exports[name]) != ".data":
                problems.append("%s is not in the writable data" % name)
    return {"file": path, "machine": "x64" if image.machine == 0x8664 else "ia32",
            "imports": imports, "exports": sorted(exports), "problems": problems}


def main(argv):
    args = [a for a in argv[1:] if a != "--json"]
    if len(args) != 1 or args[0] in ("-h", "--help"):
        print(__doc__)
        return 0 if args and args[0] in ("-h", "--help") else 2
    try:
        report = check(args[0])
    except (OSError, ValueError, struct.error) as error:
        print("check_dll: %s: %s" % (args[0], error), file=sys.stderr)
        return 2
    if "--json" in argv:
        print(json.dumps(report, indent=2))
    for problem in report["problems"]:
        print("check_dll: %s: %s" % (args[0], problem), file=sys.stderr)
    return 1 if report["problems"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
