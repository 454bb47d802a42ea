#!/usr/bin/env python3
"""Times one benchmark program against several builds of the shipped library.

The same program runs with LD_LIBRARY_PATH pointing at each library folder in
turn (A B A B ...), so only the libraries differ between the runs, and slow
phases of a shared machine hit every side alike. Prints the median wall time
of each benchmark per side and each side's ratio to the first.

  compare_libraries.py --program build/bin/conversion_bench \
      --side base=/path/to/old/bin --side new=build/bin \
      --rounds 7 --cpus 10,11 --filter 'photos_(float|uint8)/'
"""

import argparse
import json
import os
import statistics
import subprocess
import sys


def run_once(program, folder, cpus, bench_filter, min_time):
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.abspath(folder))
    command = ["taskset", "-c", cpus, program, "--benchmark_format=json",
               f"--benchmark_min_time={min_time}"]
    if bench_filter:
        command.append(f"--benchmark_filter={bench_filter}")
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        sys.exit(f"{program} with {folder}: {result.stderr.strip() or 'no output'}")
    out = result.stdout
    times = {}
    for entry in json.loads(out)["benchmarks"]:
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
        times[entry["name"]] = entry["real_time"] * scale
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--side", action="append", required=True, metavar="NAME=FOLDER")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--cpus", default="10,11")
    parser.add_argument("--filter", default="")
    parser.add_argument("--min-time", default="0.3")
    args = parser.parse_args()

    sides = [tuple(s.split("=", 1)) for s in args.side]
    samples = {name: {} for name, _ in sides}
    order = []
    for round_index in range(args.rounds):
        for name, folder in sides:
            for bench, ms in run_once(args.program, folder, args.cpus, args.filter, args.min_time).items():
                samples[name].setdefault(bench, []).append(ms)
                if bench not in order:
                    order.append(bench)
        print(f"round {round_index + 1}/{args.rounds} done", file=sys.stderr)

    first = sides[0][0]
    width = max(len(name) for name, _ in sides) + 2
    ratios = [f"{name}/{first}" for name, _ in sides[1:]]
    ratio_width = max([len(r) for r in ratios] + [0]) + 2
    header = f"{'benchmark (median ms)':48}" + "".join(f"{name:>{width}}" for name, _ in sides)
    header += "".join(f"{r:>{ratio_width}}" for r in ratios)
    print(header)
    for bench in order:
        medians = [statistics.median(samples[name].get(bench, [float("nan")])) for name, _ in sides]
        line = f"{bench.replace('/real_time', ''):48}" + "".join(f"{m:{width}.2f}" for m in medians)
        line += "".join(f"{m / medians[0]:{ratio_width}.2f}" for m in medians[1:])
        print(line)


if __name__ == "__main__":
    main()
