"""Shared harness for the end-to-end tests: the real images under Wine, in real
folders, with the sample runtimes that the build makes.

Every test that runs an image runs once per architecture: the shipped 32-bit
build (i686) and its 64-bit twin (x86_64), each under its own Wine and
prefixes (tests/support/winelayer.py). An architecture that this machine can't
run, or that LAUNCHER_ARCHITECTURES leaves out, shows as skipped with the
reason. Wine prefixes live below each architecture's build: one shared prefix
for tests that leave the prefix as it is, and private copies for tests that
change it (drive letters, installed packages, a display)."""

import re
import shutil
import subprocess
import sys
import tempfile
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from winelayer import (ARCHITECTURES, I686, ROOT, Display, Wine, base_prefix, skip_reason,  # noqa: E402
                       windows_path)

# The shipped image, whose static checks run on every machine.
SHIPPED_LAUNCHER_EXE = I686.build / "launcher" / "launcher.exe"

# The images of one architecture's build, by name.
IMAGES = {
    "launcher": "launcher/launcher.exe",
    "test_launcher": "tests/test_launcher.exe",
    "startup_probe": "tests/startup_probe.exe",
    "spawn": "tests/spawn.exe",
    "console_parent": "tests/console_parent.exe",
    "boxreader": "tests/boxreader.exe",
    "sample_runtime": "tests/sample_runtime.dll",
    "sample_runtime_no_entry": "tests/sample_runtime_no_entry.dll",
}

LIBRARY_NAME = "Brennix Ovra.dll"
RUNTIME_RELATIVE = Path("Brennix Ovra") / "Versions" / "1.0" / LIBRARY_NAME

LAUNCH_OK, RUNTIME_NOT_FOUND, RUNTIME_UNUSABLE, CONSOLE_SETUP_FAILED = 0, 3, 4, 5

SEARCH_COMMAND_LINE = 0x01
SEARCH_BESIDE_EXECUTABLE = 0x02
SEARCH_SDK_ONE_LEVEL_UP = 0x04
SEARCH_INSTALLED = 0x08
SEARCH_SDK_THREE_LEVELS_UP = 0x10


def image_path(wine: Wine, name: str) -> Path:
    """The named image of wine's architecture."""
    return wine.arch.build / IMAGES[name]


@dataclass
class Launch:
    """What one start of an image left behind."""

    exit_code: int  # all 32 bits where started through a Win32 parent, else the low 8
    report: dict | None  # what the sample runtime's entry reported, None if not entered
    trace: list = field(default_factory=list)  # fault-seam record, test images only
    stdout: str = ""
    stderr: str = ""

    def calls(self, name):
        return [line for line in self.trace if line.split(" ", 1)[0] == name]

    def paths(self, name):
        """The quoted first arguments (paths) of the traced calls of name, in order."""
        return [re.match(r'\S+ "(.*)"', line).group(1) for line in self.calls(name)]


def _architecture_params():
    return [pytest.param(arch, id=arch.name, marks=[pytest.mark.skip(reason=reason)] if reason else [])
            for arch in ARCHITECTURES.values() for reason in [skip_reason(arch)]]


@pytest.fixture(scope="session", params=_architecture_params())
def arch(request):
    """The architecture under test; every test that runs an image runs once per architecture."""
    return request.param


@pytest.fixture(scope="session")
def wine(arch):
    """The shared prefix: for tests that change nothing in it."""
    return Wine(arch, base_prefix(arch)).start_server()


def private_wine(arch, directory: Path, display: str | None = None) -> Wine:
    """A copy of the finished prefix, for tests that change it."""
    return Wine.copy_of_base(arch, directory, display).start_server()


@pytest.fixture(scope="module")
def module_wine(arch, tmp_path_factory):
    """A private prefix shared by the tests of one module."""
    directory = tmp_path_factory.mktemp("prefix")
    w = private_wine(arch, directory)
    yield w
    w.stop_server()
    shutil.rmtree(directory, ignore_errors=True)


@pytest.fixture(scope="module")
def display_wine(arch, tmp_path_factory):
    """A private prefix whose programs show their windows (and consoles) on an
    Xvfb display of their own."""
    display = Display()
    directory = tmp_path_factory.mktemp("display")
    w = None
    try:
        w = private_wine(arch, directory, display.name)
        yield w
    finally:
        if w is not None:
            w.stop_server()
        display.stop()
        shutil.rmtree(directory, ignore_errors=True)


def place_runtime(wine: Wine, folder: Path, kind="sample", relative=RUNTIME_RELATIVE) -> Path:
    """Puts a runtime of wine's architecture and the given kind at
    folder/relative: sample (exports the entry), no_entry, not_a_library (a
    text file), folder."""
    target = folder / relative
    target.parent.mkdir(parents=True, exist_ok=True)
    if kind == "sample":
        shutil.copyfile(image_path(wine, "sample_runtime"), target)
    elif kind == "no_entry":
        shutil.copyfile(image_path(wine, "sample_runtime_no_entry"), target)
    elif kind == "not_a_library":
        target.write_text("This is a text file, not a library.\n")
    elif kind == "folder":
        target.mkdir()
    else:
        raise ValueError(kind)
    return target


def place_launcher(wine: Wine, folder: Path, name="App.exe", image="launcher") -> Path:
    """Copies the named image of wine's architecture to folder/name."""
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / name
    shutil.copyfile(image_path(wine, image), target)
    return target


def read_report(path: Path):
    if not path.exists():
        return None
    report = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition("=")
        report[key] = value
    return report


def launch(wine: Wine, exe: Path | None = None, args=(), env=None, cwd=None, flags=None, console=None,
           faults=None, drive="Z:", exe_windows=None, via_spawn=True, command_line=None, options=(),
           starter=None, timeout=60) -> Launch:
    """Starts exe (launcher or a test image) and collects what happened.

    flags, console and faults go to the test images through their environment.
    The command line is exe's Windows path and args, quoted as the platform
    splits them, or command_line as it stands; exe_windows overrides the
    Windows path of exe (for mapped drives). With via_spawn the exit code has
    all 32 bits (spawn.exe, a Win32 parent, takes options before the command
    line); without, Wine starts exe straight from Linux (needed past 260
    characters) and only the low 8 bits are seen. starter(command_line, env,
    scratch) replaces the parent: it returns (exit code, stdout, stderr) and
    may keep files of its own in the scratch folder, which is removed after."""
    scratch = Path(tempfile.mkdtemp(prefix="launch-"))
    try:
        report_path = scratch / "report.txt"
        trace_path = scratch / "trace.txt"
        full_env = {"SAMPLE_RUNTIME_REPORT": windows_path(report_path)}
        if flags is not None:
            full_env["TEST_LAUNCHER_FLAGS"] = hex(flags)
        if console is not None:
            full_env["TEST_LAUNCHER_CONSOLE"] = str(console)
        seam = [f"trace={windows_path(trace_path)}"]
        if faults:
            seam.append(faults)
        full_env["LAUNCHER_FAULTS"] = ";".join(seam)
        full_env.update(env or {})

        if command_line is None:
            command_line = subprocess.list2cmdline([exe_windows or windows_path(exe, drive), *args])
        if starter is not None:
            code, out, err = starter(command_line, dict(wine.env, **full_env), scratch)
        elif via_spawn:
            code, out, err = wine.spawn(command_line, env=full_env, cwd=cwd, timeout=timeout, options=options)
        else:
            code, out, err = wine.run(exe, args, env=full_env, cwd=cwd, timeout=timeout)
        trace = trace_path.read_text(encoding="utf-8").splitlines() if trace_path.exists() else []
        return Launch(code, read_report(report_path), trace, out, err)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def loaded_from(result: Launch) -> str | None:
    """The Windows path of the runtime that the entry ran in, or None."""
    return result.report["runtime_path"] if result.report else None


def pytest_terminal_summary(terminalreporter):
    """One line per reason for the skipped tests: an architecture that doesn't
    run here skips many tests for one reason."""
    reasons = Counter()
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else str(report.longrepr)
        reasons[reason.removeprefix("Skipped: ")] += 1
    for reason, count in reasons.items():
        terminalreporter.write_line(f"skipped {count}: {reason}")
