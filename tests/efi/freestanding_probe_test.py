#!/usr/bin/env python3
"""The freestanding probe image: the compiler did call the memory functions (so the probe
tested what it claims), the support library's runtime answered them, no stack probe or other
C runtime entry was asked for, and the image passes the post-link check. Exit 77 (skip) when
the EFI build has not run.

(_fltused cannot be seen here: objects refer to it without a relocation, so /opt:ref drops
the marker after it resolved the reference. The probe's link is what shows it is provided.)"""

import argparse
import importlib.util
import os
import subprocess
import sys

SKIP = 77
# (symbol, must the image define it): the runtime the probe needs, and what must stay out.
SYMBOLS = [
    ("memcpy", True),
    ("memset", True),
    ("memmove", True),
    ("memcmp", True),
    ("__chkstk", False),
    ("__security_check_cookie", False),
    ("atexit", False),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--checker", required=True)
    parser.add_argument("image")
    parser.add_argument("map")
    args = parser.parse_args()
    if not os.path.exists(args.image):
        print(f"{args.image} not built; skipping")
        return SKIP
    spec = importlib.util.spec_from_file_location("check_efi_image", args.checker)
    checker = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(checker)
    _inputs, symbols = checker.parse_map(args.map)

    ok = True
    for name, wanted in SYMBOLS:
        if (name in symbols) != wanted:
            print(f"FAIL {name} is {'missing from' if wanted else 'linked into'} the probe image")
            ok = False
    result = subprocess.run([sys.executable, args.checker, "--entry", "FreestandingProbeEntry", "--map", args.map,
                             args.image], capture_output=True, text=True)
    if result.returncode != 0:
        print(f"FAIL post-link check: {result.stdout}{result.stderr}")
        ok = False
    print(f"{os.path.basename(args.image)}: {os.path.getsize(args.image)} bytes; runtime symbols: "
          + ", ".join(f"{n} {symbols[n]:#x}" for n, wanted in SYMBOLS if wanted and n in symbols))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
