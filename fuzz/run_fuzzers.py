#!/usr/bin/env python3
"""Runs every fuzz target of a sanitized build for a while, in parallel, and reports each.

The targets and their command lines are the ctest tests named fuzz.* (the bounded runs of
`make test`); here each runs for --seconds instead of its fixed number of runs, on one core, and
keeps what it finds in its work corpus (NAME.work beside the seeds), where a crashing input is
also written. Printed per target: executions per second, the coverage at start and at the end
and the inputs added. Exit status 1 when a target found a fault, 2 on bad usage.
"""
import argparse
import concurrent.futures
import json
import re
import subprocess
import sys


def fuzz_tests(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1", "-R", r"^fuzz\."], cwd=build, check=True,
                             capture_output=True, text=True)
    tests = []
    for test in json.loads(listing.stdout)["tests"]:
        command = test["command"]
        cwd = next((p["value"] for p in test.get("properties", []) if p["name"] == "WORKING_DIRECTORY"), build)
        tests.append((test["name"][len("fuzz."):], command, cwd))
    return tests


def timed(command, seconds):
    """The bounded run's command with a time limit instead of a number of runs. AddressSanitizer
    keeps no allocation stacks: recording one for every allocation halves the speed of targets
    that boot a machine, and a found input run again alone reports them."""
    script = command[-1]
    if "-runs=" not in script:
        raise ValueError("no -runs= in " + script)
    script = re.sub(r"-runs=\d+", "-max_total_time=%d -print_final_stats=1" % seconds, script)
    command = [c + ":malloc_context_size=0" if c.startswith("ASAN_OPTIONS=") else c for c in command[:-1]]
    return command + [script]


def run(name, command, cwd, seconds):
    done = subprocess.run(timed(command, seconds), cwd=cwd, capture_output=True, text=True, errors="replace")
    log = done.stderr + done.stdout
    coverage = re.findall(r"^#\d+\s+\w+\s+cov: (\d+)", log, re.M)
    stats = dict(re.findall(r"^stat::(\w+):\s+(\d+)", log, re.M))
    found = re.findall(r"Test unit written to (\S+)", log)
    return {
        "target": name,
        "status": done.returncode,
        "exec_per_second": int(stats.get("average_exec_per_sec", 0)),
        "executions": int(stats.get("number_of_executed_units", 0)),
        "coverage_start": int(coverage[0]) if coverage else 0,
        "coverage_end": int(coverage[-1]) if coverage else 0,
        "inputs_added": int(stats.get("new_units_added", 0)),
        "found": found,
        "tail": "" if done.returncode == 0 else "\n".join(log.splitlines()[-15:]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the sanitized build tree (build/asan)")
    parser.add_argument("--seconds", type=int, default=180, help="how long each target runs (default 180)")
    parser.add_argument("--jobs", type=int, default=2, help="targets run at once, one core each (default 2)")
    parser.add_argument("--only", default="", help="a regular expression the target names must match")
    parser.add_argument("--json", action="store_true", help="print the results as JSON")
    args = parser.parse_args()
    if args.seconds < 1 or args.jobs < 1:
        parser.error("--seconds and --jobs must be at least 1")
    tests = [t for t in fuzz_tests(args.build) if re.search(args.only, t[0])]
    if not tests:
        print("no fuzz targets in " + args.build, file=sys.stderr)
        return 2
    if not args.json:
        print("%d fuzz targets, %d s each, %d at a time" % (len(tests), args.seconds, args.jobs), flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run, name, command, cwd, args.seconds) for name, command, cwd in tests]
        results = []
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            results.append(r)
            if not args.json:
                print("%-28s %8d exec/s  cov %6d -> %6d (+%d)  %d inputs added%s" %
                      (r["target"], r["exec_per_second"], r["coverage_start"], r["coverage_end"],
                       r["coverage_end"] - r["coverage_start"], r["inputs_added"],
                       "" if r["status"] == 0 else "  FOUND: " + " ".join(r["found"]) + "\n" + r["tail"]),
                      flush=True)
    results.sort(key=lambda r: r["target"])
    if args.json:
        print(json.dumps(results, indent=2))
    return 1 if any(r["status"] != 0 for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
