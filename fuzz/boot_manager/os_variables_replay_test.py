#!/usr/bin/env python3
"""A fuzz input replayed on the shipped .efi files: os_variables_fuzz --emit-vars turns it into
an efivarfs directory, bootsim --real-binaries boots the laptop with it, and the boot the real
binaries ran starts from exactly the input's boot options and ends without misuse.

usage: os_variables_replay_test.py FUZZER BOOTSIM SCENARIO WORK_DIR INPUT...
"""
import json
import os
import shutil
import subprocess
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    fuzzer, bootsim, scenario, work = sys.argv[1:5]
    for number, seed in enumerate(sys.argv[5:]):
        vars_dir = os.path.join(work, "replay%d" % number)
        shutil.rmtree(vars_dir, ignore_errors=True)
        emitted = subprocess.run([fuzzer, "--emit-vars", vars_dir, seed], capture_output=True, text=True)
        if emitted.returncode != 0:
            fail("--emit-vars %s: %s" % (seed, emitted.stderr))
        files = sorted(f for f in os.listdir(vars_dir) if not f.startswith("."))
        if not files:
            fail(seed + " emitted no variables")
        boot = subprocess.run([bootsim, "--real-binaries", "--vars", vars_dir, "--json", scenario],
                              capture_output=True, text=True)
        if boot.returncode != 0:
            fail("bootsim on %s exited %d: %s" % (seed, boot.returncode, boot.stderr))
        report = json.loads(boot.stdout)
        if report["misuse"]:
            fail("%s: misuse on the real binaries: %s" % (seed, report["misuse"]))
        if not report["bds_entry_called"]:
            fail(seed + ": the BDS entry was not called")
        before = {o["name"]: o for o in report["boot_options"]["before"]["options"]}
        for name in (f.split("-", 1)[0] for f in files):
            if name.startswith("Boot") and len(name) == 8 and name not in before:
                fail("%s: %s was emitted but the boot did not start with it" % (seed, name))
        order_file = [f for f in files if f.startswith("BootOrder-")]
        if order_file:
            with open(os.path.join(vars_dir, order_file[0]), "rb") as f:
                data = f.read()[4:]
            order = [data[i] | data[i + 1] << 8 for i in range(0, len(data) - 1, 2)]
            if report["boot_options"]["before"]["boot_order"] != order:
                fail("%s: the boot started with BootOrder %s, not the emitted %s" %
                     (seed, report["boot_options"]["before"]["boot_order"], order))
        print("%s: %d variables replayed on the real binaries" % (os.path.basename(seed), len(files)))


if __name__ == "__main__":
    main()
