#!/usr/bin/env python3
"""Rewrites the configuration of a built flash agent DLL with agent-config and runs the result
under Wine (run_wine.py, scenario "rewritten-config"): the new configuration must take effect,
and the same scenario must fail on the DLL as built. Exits 77 (skipped) when the DLL or Wine
is missing.

Usage: rewritten_dll_wine_test.py --arch x64|ia32 --agent-config BIN --out OUT_DIR --run-wine PY
                                  --prefix WINE_PREFIX --work DIR"""
import argparse
import os
import shutil
import subprocess
import sys

DLL = {"x64": "FlashAgentX64.dll", "ia32": "FlashAgentIa32.dll"}
SETTINGS = ["ModelName=Z9TEST", "ExtraTag=EX", "TVEX_hardware_compatible_version=0x80000005",
            "BiosGuardSupport=0", "BIOS_GUARD_MEUD_SUPPORT=0", "BiosFlashTransferSmiNumber=0x40"]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--arch", "--agent-config", "--out", "--run-wine", "--prefix", "--work"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    built = os.path.join(args.out, DLL[args.arch])
    if not os.path.exists(built) or shutil.which("wine") is None:
        print("skipped: %s" % ("wine is not installed" if os.path.exists(built) else "missing " + built))
        return 77
    os.makedirs(args.work, exist_ok=True)
    rewritten = os.path.join(args.work, DLL[args.arch])
    run = subprocess.run([args.agent_config, "set", built, "--out", rewritten] + SETTINGS,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if run.returncode != 0:
        print("FAIL: agent-config set exited %d\n%s" % (run.returncode, run.stdout.decode(errors="replace")))
        return 1

    def wine(dll):
        return subprocess.run([sys.executable, args.run_wine, "--arch", args.arch, "--out", args.out,
                               "--prefix", args.prefix, "--dll", dll,
                               "--scenario", "rewritten-config"]).returncode

    code = wine(rewritten)
    if code != 0:
        print("FAIL: the rewritten DLL (exit %d)" % code)
        return 1 if code != 77 else 77
    print("control: the same scenario on the DLL as built must fail (the FAIL lines below are expected)")
    if wine(built) != 1:
        print("FAIL: the scenario did not fail on the DLL as built: it does not show the rewrite")
        return 1
    print("ok: the rewritten configuration took effect under Wine (%s)" % args.arch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
