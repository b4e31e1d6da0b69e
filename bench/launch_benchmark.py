#!/usr/bin/python3
"""Launch benchmark (not part of the tests): the launcher starting a runtime
whose entry returns at once, against the floor, a direct loader with the same
five imports that only loads the same path, resolves the entry, calls it and
exits. Both run under Wine, timed by hyperfine in alternating rounds so that
drift of the machine falls on both alike. Prints the median time of each, the
ratio launcher / floor, and the launcher image's code and data outside its
resources.

It times every architecture that runs here (tests/support/winelayer.py):
the shipped 32-bit image where the kernel runs 32-bit code, and its 64-bit
twin. LAUNCHER_ARCHITECTURES limits them.

usage: bench/launch_benchmark.py [--rounds N] [--runs N]
The build root comes from LAUNCHER_BUILD_DIR (default: build)."""

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import winelayer  # noqa: E402

RUNTIME_RELATIVE = Path("Brennix Ovra") / "Versions" / "1.0" / "Brennix Ovra.dll"
TARGET_RATIO = 1.02
TARGET_SIZE = 16 * 1024


def image_size_outside_resources(path):
    """Bytes of every section but the resources, as mapped (virtual sizes)."""
    pe = pefile.PE(str(path), fast_load=True)
    sizes = {s.Name.rstrip(b"\0").decode(): s.Misc_VirtualSize for s in pe.sections}
    sizes.pop(".rsrc", None)
    return sizes


def measure(arch, rounds, runs):
    """Medians of both programs and the ratio of each round, on arch."""
    build = arch.build
    work = Path(tempfile.mkdtemp(prefix="launch-bench-"))
    launcher = work / "App.exe"
    floor = work / "Floor.exe"
    shutil.copyfile(build / "launcher" / "launcher.exe", launcher)
    shutil.copyfile(build / "bench" / "direct_loader.exe", floor)
    (work / RUNTIME_RELATIVE).parent.mkdir(parents=True)
    shutil.copyfile(build / "bench" / "instant_runtime.dll", work / RUNTIME_RELATIVE)
    # The path exactly as the launcher composes it: its folder with the
    # backslash kept, then the suffix with its own leading backslash.
    runtime_path = winelayer.windows_path(work) + "\\\\" + str(RUNTIME_RELATIVE).replace("/", "\\")

    wine = winelayer.Wine(arch, winelayer.base_prefix(arch)).start_server()
    devnull = subprocess.DEVNULL
    commands = {
        "launcher": f"{arch.loader} {launcher}",
        "floor": f"{arch.loader} {floor} '{runtime_path}'",
    }
    times = {name: [] for name in commands}
    round_ratios = []
    try:
        for name, command in commands.items():  # both must start the runtime and end with 0
            result = subprocess.run(command, shell=True, env=wine.env, stdin=devnull, stdout=devnull,
                                    stderr=devnull)
            if result.returncode != 0:
                sys.exit(f"{arch}: {name} ended with {result.returncode}: {command}")
        for round_number in range(rounds):
            order = list(commands) if round_number % 2 == 0 else list(reversed(commands))
            export = work / f"round{round_number}.json"
            subprocess.run(["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--export-json",
                            str(export), "--style", "none", *(commands[name] for name in order)],
                           env=wine.env, check=True, stdout=devnull, stderr=devnull)
            results = dict(zip(order, json.loads(export.read_text())["results"]))
            for name, result in results.items():
                times[name] += result["times"]
            round_ratios.append(results["launcher"]["median"] / results["floor"]["median"])
    finally:
        wine.stop_server()
        shutil.rmtree(work, ignore_errors=True)
    return {name: statistics.median(values) for name, values in times.items()}, round_ratios, len(times["launcher"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=40, help="alternating hyperfine rounds (default 40)")
    parser.add_argument("--runs", type=int, default=8, help="runs of each program per round (default 8)")
    options = parser.parse_args()

    archs = winelayer.runnable()
    if not archs:
        sys.exit("no architecture runs on this machine")
    for arch in winelayer.ARCHITECTURES.values():
        if arch not in archs:
            print(f"{arch}: not timed ({winelayer.skip_reason(arch)})")
    for arch in archs:
        medians, round_ratios, count = measure(arch, options.rounds, options.runs)
        ratio = medians["launcher"] / medians["floor"]
        sections = image_size_outside_resources(arch.build / "launcher" / "launcher.exe")
        size = sum(sections.values())
        shipped = "the shipped image" if arch is winelayer.I686 else "the 64-bit test twin, not shipped"
        print(f"== {arch} ({shipped})")
        print(f"runs per program:  {count} ({options.rounds} alternating rounds)")
        for name, value in medians.items():
            print(f"median {name + ':':10} {value * 1000:8.2f} ms")
        print(f"ratio launcher / floor: {ratio:.3f}  (target <= {TARGET_RATIO}); "
              f"per round {min(round_ratios):.3f} to {max(round_ratios):.3f}")
        print(f"code and data outside resources: {size} bytes  (target <= {TARGET_SIZE}): " +
              ", ".join(f"{name} {value}" for name, value in sections.items()))


if __name__ == "__main__":
    main()
