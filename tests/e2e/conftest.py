"""Shared harness for the end-to-end tests: the real images under Wine, in real
folders, with the sample runtimes that the build makes.

The build directory comes from LAUNCHER_BUILD_DIR (default: build/ at the top
of the checkout). Wine prefixes live below it: one shared prefix for tests that
leave the prefix as it is, and private copies for tests that change it (drive
letters, installed packages, a display)."""

import fcntl
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

import pefile
import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("LAUNCHER_BUILD_DIR", ROOT / "build")).resolve()
TESTS_BIN = BUILD / "tests"
LAUNCHER_EXE = BUILD / "launcher" / "launcher.exe"
TEST_LAUNCHER_EXE = TESTS_BIN / "test_launcher.exe"
SPAWN_EXE = TESTS_BIN / "spawn.exe"
SAMPLE_RUNTIME = TESTS_BIN / "sample_runtime.dll"
SAMPLE_RUNTIME_NO_ENTRY = TESTS_BIN / "sample_runtime_no_entry.dll"

LIBRARY_NAME = "Brennix Ovra.dll"
RUNTIME_RELATIVE = Path("Brennix Ovra") / "Versions" / "1.0" / LIBRARY_NAME

LAUNCH_OK, RUNTIME_NOT_FOUND, RUNTIME_UNUSABLE, CONSOLE_SETUP_FAILED = 0, 3, 4, 5

SEARCH_COMMAND_LINE = 0x01
SEARCH_BESIDE_EXECUTABLE = 0x02
SEARCH_SDK_ONE_LEVEL_UP = 0x04
SEARCH_INSTALLED = 0x08
SEARCH_SDK_THREE_LEVELS_UP = 0x10

BASE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    "LANG": "en_US.UTF-8",
    "LC_ALL": "en_US.UTF-8",
}


def windows_path(path, drive="Z:"):
    """The path as Wine shows a Unix path below drive (Z: is /)."""
    return drive + str(path).replace("/", "\\")


@dataclass
class Launch:
    """What one start of an image left behind."""

    exit_code: int  # all 32 bits where started through spawn.exe, else the low 8
    report: dict | None  # what the sample runtime's entry reported, None if not entered
    trace: list = field(default_factory=list)  # fault-seam record, test launcher only
    stdout: str = ""
    stderr: str = ""

    def calls(self, name):
        return [line for line in self.trace if line.split(" ", 1)[0] == name]


class Wine:
    """One Wine prefix with its own persistent wineserver."""

    def __init__(self, prefix: Path, display: str | None = None):
        self.prefix = prefix
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(BASE_ENV)
        self.env["WINEPREFIX"] = str(prefix)
        if display:
            self.env["DISPLAY"] = display

    def start_server(self):
        # The server's helper processes inherit the first wine call's stdio and
        # hold it open: start them with /dev/null so no reader waits on them.
        devnull = subprocess.DEVNULL
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=devnull, stdout=devnull, stderr=devnull)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, stdin=devnull, stdout=devnull,
                       stderr=devnull, timeout=120)

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def map_drive(self, letter: str, target: Path):
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(target)

    def run(self, program, args=(), env=None, cwd=None, timeout=60, windows_program=False):
        """Starts program with wine from Linux; the exit code has its low 8 bits
        only. Output goes through files, never pipes (see start_server)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(["wine", str(program), *map(str, args)], env=full_env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return result.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def spawn(self, command_line: str, env=None, cwd=None, timeout=60, options=()):
        """Starts a Windows command line from spawn.exe, a Win32 parent, and
        returns the child's exit code in all 32 bits with spawn's output.
        options go to spawn.exe before the command line ("console", "show=N")."""
        code, out, err = self.run(SPAWN_EXE, [*options, command_line], env=env, cwd=cwd, timeout=timeout)
        codes = re.findall(r"exit=(0x[0-9a-f]{8})", out)
        if codes:
            return int(codes[-1], 16), out, err
        raise AssertionError(f"spawn.exe gave no exit code (rc {code}): {out!r} {err!r}")


def _make_prefix(prefix: Path):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.update(BASE_ENV)
    env["WINEPREFIX"] = str(prefix)
    subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    subprocess.run(["wineserver", "-w"], env=env, timeout=300)


def base_prefix() -> Path:
    """A finished, idle prefix, made once for all test processes."""
    prefix = BUILD / "wineprefix"
    lock_path = BUILD / "wineprefix.lock"
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (prefix / ".ready").exists():
            shutil.rmtree(prefix, ignore_errors=True)
            _make_prefix(prefix)
            (prefix / ".ready").touch()
    return prefix


@pytest.fixture(scope="session")
def wine():
    """The shared prefix: for tests that change nothing in it."""
    w = Wine(base_prefix())
    w.start_server()
    yield w


def private_wine(directory: Path, display: str | None = None) -> Wine:
    """A copy of the finished prefix, for tests that change it."""
    prefix = directory / "wineprefix"
    subprocess.run(["cp", "-a", str(base_prefix()), str(prefix)], check=True)
    w = Wine(prefix, display)
    w.start_server()
    return w


@pytest.fixture(scope="module")
def module_wine(tmp_path_factory):
    """A private prefix shared by the tests of one module."""
    w = private_wine(tmp_path_factory.mktemp("prefix"))
    yield w
    w.stop_server()


def start_xvfb():
    """An X server on a free display; returns the process and the display."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as announced:
        while not number.endswith(b"\n"):
            chunk = announced.read(1)
            if not chunk:
                server.kill()
                server.wait()
                raise RuntimeError("Xvfb gave no display number")
            number += chunk
    return server, ":" + number.decode().strip()


@pytest.fixture(scope="module")
def display_wine(tmp_path_factory):
    """A private prefix whose programs show their windows (and consoles) on an
    Xvfb display of their own."""
    server, display = start_xvfb()
    directory = tmp_path_factory.mktemp("display")
    w = None
    try:
        w = private_wine(directory, display)
        yield w
    finally:
        if w is not None:
            w.stop_server()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(directory, ignore_errors=True)


@dataclass
class RelayCall:
    thread: str
    function: str  # without its module
    arguments: str  # as the relay trace prints them
    returned: str | None  # the returned value, None when the trace has none


RELAY_CALL = re.compile(r"^([0-9a-f]+):Call [\w.]+\.(\w+)\((.*)\) ret=([0-9a-f]+)$")
RELAY_RET = re.compile(r"^([0-9a-f]+):Ret  [\w.]+\.(\w+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")


def relay_calls(wine: Wine, exe: Path, env=None, timeout=120):
    """Starts exe from Linux with Wine's relay trace on and returns its exit
    code (low 8 bits) and the calls into Wine's libraries that return into the
    exe's own image, in order. Wine maps the image at its preferred base, ASLR
    or not, so the image's range comes from its header. The trace (tens of
    megabytes) is deleted."""
    header = pefile.PE(str(exe), fast_load=True).OPTIONAL_HEADER
    low, high = header.ImageBase, header.ImageBase + header.SizeOfImage
    full_env = dict(wine.env, WINEDEBUG="+relay")
    full_env.update(env or {})
    calls, pending = [], {}
    with tempfile.TemporaryDirectory(prefix="relay-") as work:
        log = Path(work) / "relay.txt"
        with open(log, "wb") as err:
            done = subprocess.run(["wine", str(exe)], env=full_env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
        with open(log, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                line = line.rstrip("\n")
                if (m := RELAY_CALL.match(line)) and low <= int(m[4], 16) < high:
                    pending[(m[1], m[2], m[4])] = len(calls)
                    calls.append(RelayCall(m[1], m[2], m[3], None))
                elif (m := RELAY_RET.match(line)) and (key := (m[1], m[2], m[4])) in pending:
                    calls[pending.pop(key)].returned = m[3]
    return done.returncode, calls


def place_runtime(folder: Path, kind="sample", relative=RUNTIME_RELATIVE) -> Path:
    """Puts a runtime of the given kind at folder/relative:
    sample (exports the entry), no_entry, not_a_library (a text file), folder."""
    target = folder / relative
    target.parent.mkdir(parents=True, exist_ok=True)
    if kind == "sample":
        shutil.copyfile(SAMPLE_RUNTIME, target)
    elif kind == "no_entry":
        shutil.copyfile(SAMPLE_RUNTIME_NO_ENTRY, target)
    elif kind == "not_a_library":
        target.write_text("This is a text file, not a library.\n")
    elif kind == "folder":
        target.mkdir()
    else:
        raise ValueError(kind)
    return target


def place_launcher(folder: Path, name="App.exe", image=LAUNCHER_EXE) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    target = folder / name
    shutil.copyfile(image, target)
    return target


def read_report(path: Path):
    if not path.exists():
        return None
    report = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition("=")
        report[key] = value
    return report


def launch(wine: Wine, exe: Path, args=(), env=None, cwd=None, flags=None, console=None, faults=None,
           drive="Z:", exe_windows=None, via_spawn=True, timeout=60) -> Launch:
    """Starts exe (launcher or test launcher) and collects what happened.

    flags, console and faults go to the test launcher through its environment.
    exe_windows overrides the Windows path of exe (for mapped drives). With
    via_spawn the exit code has all 32 bits; without, wine starts the image
    straight from Linux (needed past 260 characters) and only the low 8 bits
    are seen."""
    work = Path(tempfile.mkdtemp(prefix="launch-"))
    report_path = work / "report.txt"
    trace_path = work / "trace.txt"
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

    if via_spawn:
        image = exe_windows or windows_path(exe, drive)
        command_line = subprocess.list2cmdline([image, *args])
        code, out, err = wine.spawn(command_line, env=full_env, cwd=cwd, timeout=timeout)
    else:
        code, out, err = wine.run(exe, args, env=full_env, cwd=cwd, timeout=timeout)
    trace = trace_path.read_text(encoding="utf-8").splitlines() if trace_path.exists() else []
    result = Launch(code, read_report(report_path), trace, out, err)
    shutil.rmtree(work, ignore_errors=True)
    return result


def loaded_from(result: Launch) -> str | None:
    """The Windows path of the runtime that the entry ran in, or None."""
    return result.report["runtime_path"] if result.report else None
