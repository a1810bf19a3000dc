#!/usr/bin/env python3
"""Runs the flash agent DLL of one architecture under Wine, one scenario per process, with the
test host and the stand-in hwport.dll from OUT/<arch>/. Exits 77 (skipped) when Wine, the DLL
or the host is missing. The Wine prefix lives in the build tree and is made on first use.

Usage: run_wine.py --arch x64|ia32 --out OUT_DIR --prefix PREFIX_DIR [--dll DLL] [--scenario NAME]...
--dll runs another DLL than OUT/<FlashAgent>.dll (one rewritten by agent-config), --scenario only
the named scenarios of the host."""
import argparse
import os
import shutil
import subprocess
import sys

SCENARIOS = ["ofbd-check-update", "refused-check", "bios-guard-check", "read-back", "read-back-bios-guard"]
DLL = {"x64": "FlashAgentX64.dll", "ia32": "FlashAgentIa32.dll"}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(prefix, arch):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEARCH": "win64" if arch == "x64" else "win32",
                "WINEDLLOVERRIDES": "mscoree,mshtml=,winemenubuilder.exe=d"})
    return env


def stop_server(env):
    server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
    if os.path.exists(server):
        subprocess.run([server, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def make_prefix(wine, prefix, env):
    if os.path.exists(os.path.join(prefix, "system.reg")):
        return True
    os.makedirs(prefix, exist_ok=True)
    try:
        subprocess.run([wine, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=240)
        server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        subprocess.run([server, "-w"], env=env, timeout=120)
    except subprocess.TimeoutExpired:
        stop_server(env)
        return False
    return os.path.exists(os.path.join(prefix, "system.reg"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", choices=["x64", "ia32"], required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--dll")
    parser.add_argument("--scenario", action="append")
    args = parser.parse_args()

    dll = args.dll or os.path.join(args.out, DLL[args.arch])
    host = os.path.join(args.out, args.arch, "flash-agent-host.exe")
    stand_in = os.path.join(args.out, args.arch, "hwport.dll")
    wine = shutil.which("wine")
    missing = [p for p in (dll, host, stand_in) if not os.path.exists(p)]
    if wine is None or missing:
        print("skipped: %s" % ("wine is not installed" if wine is None else "missing " + ", ".join(missing)))
        return 77
    env = wine_env(os.path.abspath(args.prefix), args.arch)
    if not make_prefix(wine, os.path.abspath(args.prefix), env):
        print("FAIL: wineboot could not set up %s" % args.prefix)
        return 1
    passed = failed = 0
    try:
        for scenario in args.scenario or SCENARIOS:
            try:
                run = subprocess.run([wine, host, windows_path(dll), scenario], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
                output, code = run.stdout.decode(errors="replace"), run.returncode
            except subprocess.TimeoutExpired:
                output, code = "timed out\n", -1
            sys.stdout.write(output)
            if code == 0:
                passed += 1
            else:
                failed += 1
                print("FAIL %s (%s): exit %d" % (scenario, args.arch, code))
    finally:
        stop_server(env)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
