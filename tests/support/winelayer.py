"""Wine for the launcher's tests, scripts and benchmark, per architecture.

The shipped launcher is a 32-bit image (i686); the same sources also build as
a 64-bit test twin (x86_64). Some machines run no 32-bit code at all (their
kernel has 32-bit emulation switched off), and there only the twin runs. This
module knows which architectures run here, where each one's build lies, how
to start Wine for each (its own loader, server and prefix), an Xvfb display,
and how to read Wine's relay trace. It imports nothing of pytest.

Settings, from the environment:
  LAUNCHER_BUILD_DIR      the build root (default: build/ at the top of the
                          checkout); each architecture builds below it, in
                          i686/ and x86_64/
  LAUNCHER_ARCHITECTURES  the architectures to run, separated by commas or
                          blanks (default: all); "x86_64" runs a machine that
                          runs 32-bit code as one that doesn't would

Run as a program it serves the shell scripts:
  winelayer.py runnable        prints a summary line on stderr and the
                               architectures to run, one per line; exits 1 when
                               none runs
  winelayer.py env ARCH        makes ARCH's shared prefix (once) and prints its
                               environment as shell exports; exits 1 with the
                               reason when ARCH doesn't run here
"""

import fcntl
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path

import pefile

ROOT = Path(__file__).resolve().parents[2]
BUILD_ROOT = Path(os.environ.get("LAUNCHER_BUILD_DIR", ROOT / "build")).resolve()

BASE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
    "LANG": "en_US.UTF-8",
    "LC_ALL": "en_US.UTF-8",
}


@dataclass(frozen=True)
class Architecture:
    name: str
    loader: str  # Wine's loader for this architecture, called directly
    server: str
    winearch: str  # of its prefix
    relay_address: str  # pattern of an address or pointer argument in Wine's relay trace

    @property
    def build(self) -> Path:
        return BUILD_ROOT / self.name

    def __str__(self):
        return self.name


# The wine wrapper in /usr/bin picks the 32-bit loader whenever 32-bit Wine is
# installed, also for 64-bit programs: each architecture names its own.
# The relay trace prints addresses with at least 8 hex digits: a 64-bit one
# above 4 GiB takes more.
I686 = Architecture("i686", "/usr/lib/wine/wine", "/usr/lib/wine/wineserver32", "win32", "[0-9a-f]{8}")
X86_64 = Architecture("x86_64", "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver64", "win64", "[0-9a-f]{8,16}")
ARCHITECTURES = {a.name: a for a in (I686, X86_64)}

NO_32_BIT = "this machine runs no 32-bit x86 code"


# A 32-bit Linux program: 32-bit Linux programs and 32-bit Wine stand or fall
# together.
LOADER_32_BIT = Path("/lib/ld-linux.so.2")


def starts_and_succeeds(program: Path) -> bool:
    """Whether program starts and exits 0. A kernel that runs no 32-bit code
    refuses a 32-bit program in execve: it never starts and has no exit code,
    and subprocess raises OSError instead of returning."""
    try:
        done = subprocess.run([str(program), "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0


@lru_cache(maxsize=None)
def why_not_here(arch: Architecture) -> str | None:
    """None when arch's programs run on this machine, else the reason."""
    if arch is I686:
        return None if starts_and_succeeds(LOADER_32_BIT) else NO_32_BIT
    return None if os.uname().machine == "x86_64" else "this machine runs no x86_64 code"


def require(arch: Architecture):
    """Refuses, before anything of arch starts, an architecture that doesn't run here."""
    if (reason := why_not_here(arch)) is not None:
        raise ArchitectureNotRun(f"{arch} is not run here: {reason}")


class ArchitectureNotRun(RuntimeError):
    pass


def requested() -> list[Architecture]:
    text = os.environ.get("LAUNCHER_ARCHITECTURES", "").replace(",", " ").split()
    unknown = [name for name in text if name not in ARCHITECTURES]
    if unknown:
        raise SystemExit(f"LAUNCHER_ARCHITECTURES names unknown architectures: {' '.join(unknown)} "
                         f"(known: {' '.join(ARCHITECTURES)})")
    return [ARCHITECTURES[name] for name in text] if text else list(ARCHITECTURES.values())


def skip_reason(arch: Architecture) -> str | None:
    """Why arch's programs are not run here, or None when they are."""
    if arch not in requested():
        return f"LAUNCHER_ARCHITECTURES leaves out {arch}"
    return why_not_here(arch)


def runnable() -> list[Architecture]:
    return [a for a in ARCHITECTURES.values() if skip_reason(a) is None]


def wine_env(arch: Architecture, prefix: Path, display: str | None = None) -> dict:
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.update(BASE_ENV)
    env.update(WINEPREFIX=str(prefix), WINEARCH=arch.winearch, WINELOADER=arch.loader, WINESERVER=arch.server)
    if display:
        env["DISPLAY"] = display
    return env


def make_prefix(arch: Architecture, prefix: Path):
    """A new prefix of arch's kind, finished and idle."""
    env = wine_env(arch, prefix)
    subprocess.run([arch.loader, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    subprocess.run([arch.server, "-w"], env=env, timeout=300)


def base_prefix(arch: Architecture) -> Path:
    """arch's shared prefix, made once for every process that asks."""
    require(arch)
    prefix = arch.build / "wineprefix"
    arch.build.mkdir(parents=True, exist_ok=True)
    with open(arch.build / "wineprefix.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (prefix / ".ready").exists():
            shutil.rmtree(prefix, ignore_errors=True)
            make_prefix(arch, prefix)
            (prefix / ".ready").touch()
    return prefix


# Wine's own libraries as a prefix holds them: nearly all of its 0.6 GB
# (32-bit) or 1.3 GB (64-bit). Nothing the tests run writes to them.
PREFIX_LIBRARIES = ("drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/winsxs")


def copy_prefix(source: Path, target: Path):
    """A copy of the finished prefix source that shares its libraries by hard
    links (copied where the two lie on different file systems): private
    prefixes, dozens in one run, then cost megabytes, not gigabytes each.
    Everything else, registry and drive mappings included, is copied."""
    shared = tuple(str(source / folder) + os.sep for folder in PREFIX_LIBRARIES)

    def link_or_copy(from_path, to_path):
        if from_path.startswith(shared):
            try:
                os.link(from_path, to_path)
                return to_path
            except OSError:
                pass
        return shutil.copy2(from_path, to_path)

    shutil.copytree(source, target, symlinks=True, copy_function=link_or_copy)


# Under load Wine now and then refuses to create a process at all
# (CreateProcessW fails, e.g. with ERROR_INTERNAL_ERROR): that child never ran,
# so it is started again, up to twice. A child that started is never started
# again, whatever it returned.
SPAWN_ATTEMPTS = 3


def never_started(spawn_output: str) -> bool:
    """Whether spawn.exe (or console_parent.exe) reports that its child could
    not be created."""
    return re.search(r"^spawn-failed=\d+\r?$", spawn_output, re.M) is not None


class Wine:
    """One prefix of one architecture, with its own persistent wineserver."""

    def __init__(self, arch: Architecture, prefix: Path, display: str | None = None):
        require(arch)
        self.arch = arch
        self.prefix = prefix
        self.env = wine_env(arch, prefix, display)

    @classmethod
    def copy_of_base(cls, arch: Architecture, directory: Path, display: str | None = None) -> "Wine":
        """A copy of arch's shared prefix in directory, for work that changes it."""
        prefix = directory / "wineprefix"
        copy_prefix(base_prefix(arch), prefix)
        return cls(arch, prefix, display)

    def start_server(self):
        # The server's helper processes inherit the first wine call's stdio and
        # hold it open: start them with /dev/null so no reader waits on them.
        devnull = subprocess.DEVNULL
        subprocess.run([self.arch.server, "-p"], env=self.env, stdin=devnull, stdout=devnull, stderr=devnull)
        subprocess.run([self.arch.loader, "cmd", "/c", "exit"], env=self.env, stdin=devnull, stdout=devnull,
                       stderr=devnull, timeout=120)
        return self

    def stop_server(self):
        subprocess.run([self.arch.server, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def command(self, program, *args) -> list[str]:
        return [self.arch.loader, str(program), *map(str, args)]

    def map_drive(self, letter: str, target: Path):
        link = self.prefix / "dosdevices" / f"{letter.lower()}:"
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(target)

    def run(self, program, args=(), env=None, cwd=None, timeout=60):
        """Starts program with Wine from Linux; the exit code has its low 8 bits
        only. Output goes through files, never pipes (see start_server)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run(self.command(program, *args), env=full_env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return result.returncode, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def spawn(self, command_line: str, env=None, cwd=None, timeout=60, options=()):
        """Starts a Windows command line from spawn.exe, a Win32 parent of this
        architecture, and returns the child's exit code in all 32 bits with
        spawn's output. options go to spawn.exe before the command line
        ("console", "show=N"). A child that Wine refused to create is
        started again (SPAWN_ATTEMPTS)."""
        spawn_exe = self.arch.build / "tests" / "spawn.exe"
        for _ in range(SPAWN_ATTEMPTS):
            code, out, err = self.run(spawn_exe, [*options, command_line], env=env, cwd=cwd, timeout=timeout)
            codes = re.findall(r"exit=(0x[0-9a-f]{8})", out)
            if codes:
                return int(codes[-1], 16), out, err
            if not never_started(out):
                break
        raise AssertionError(f"spawn.exe gave no exit code (rc {code}): {out!r} {err!r}")

    def relay_calls(self, exe: Path, env=None, timeout=120):
        """Starts exe from Linux with Wine's relay trace on and returns its exit
        code (low 8 bits) and the calls into Wine's libraries that return into
        the exe's own image, in order. The trace (tens of megabytes) is
        deleted."""
        full_env = dict(self.env, WINEDEBUG="+relay")
        full_env.update(env or {})
        with tempfile.TemporaryDirectory(prefix="relay-") as work:
            log = Path(work) / "relay.txt"
            with open(log, "wb") as err:
                done = subprocess.run(self.command(exe), env=full_env, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
            with open(log, encoding="utf-8", errors="replace") as lines:
                calls = read_relay_trace(lines, *image_range(exe))
        return done.returncode, calls


@dataclass
class RelayCall:
    thread: str
    function: str  # without its module
    arguments: str  # as the relay trace prints them
    returned: str | None  # the returned value, None when the trace has none


RELAY_CALL = re.compile(r"^([0-9a-f]+):Call [\w.]+\.(\w+)\((.*)\) ret=([0-9a-f]+)$")
RELAY_RET = re.compile(r"^([0-9a-f]+):Ret  [\w.]+\.(\w+)\(\) retval=([0-9a-f]+) ret=([0-9a-f]+)$")


def image_range(exe: Path) -> tuple[int, int]:
    """Where Wine maps exe: at its preferred base, ASLR or not, as far as
    these tests have seen."""
    header = pefile.PE(str(exe), fast_load=True).OPTIONAL_HEADER
    return header.ImageBase, header.ImageBase + header.SizeOfImage


def read_relay_trace(lines, low: int, high: int) -> list[RelayCall]:
    """The calls in a relay trace whose return address lies in [low, high), in
    order, each with its returned value where the trace has one."""
    calls, pending = [], {}
    for line in lines:
        line = line.rstrip("\n")
        if (m := RELAY_CALL.match(line)) and low <= int(m[4], 16) < high:
            pending[(m[1], m[2], m[4])] = len(calls)
            calls.append(RelayCall(m[1], m[2], m[3], None))
        elif (m := RELAY_RET.match(line)) and (key := (m[1], m[2], m[4])) in pending:
            calls[pending.pop(key)].returned = m[3]
    return calls


class Display:
    """An Xvfb server on a free display, for real windows."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                        "-screen", "0", "1024x768x24"],
                                       pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as announced:
            while not number.endswith(b"\n"):
                chunk = announced.read(1)
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb gave no display number")
                number += chunk
        self.name = ":" + number.decode().strip()

    def stop(self):
        self.server.terminate()
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()


def windows_path(path, drive="Z:"):
    """The path as Wine shows a Unix path below drive (Z: is /)."""
    return drive + str(path).replace("/", "\\")


def main(argv):
    if argv[:1] == ["runnable"]:
        archs = runnable()
        parts = [f"{a} runs" for a in archs] + \
                [f"{a} is not run ({skip_reason(a)})" for a in ARCHITECTURES.values() if a not in archs]
        print("architectures: " + "; ".join(parts), file=sys.stderr)
        for arch in archs:
            print(arch)
        return 0 if archs else 1
    if argv[:1] == ["env"] and len(argv) == 2 and argv[1] in ARCHITECTURES:
        arch = ARCHITECTURES[argv[1]]
        try:
            env = wine_env(arch, base_prefix(arch))
        except ArchitectureNotRun as refused:
            print(refused, file=sys.stderr)
            return 1
        # The locale variables stay the caller's: a shell may not have that locale.
        for name in ("WINEPREFIX", "WINEARCH", "WINELOADER", "WINESERVER", "WINEDEBUG", "WINEDLLOVERRIDES"):
            print(f"export {name}={shlex.quote(env[name])}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
