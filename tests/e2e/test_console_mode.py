"""The console mode of the launch sequence: a file named after "-stdio" as
standard input and output, or else the parent's console; with the mode off,
neither."""

import os
import pty
import re
import select
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (CONSOLE_SETUP_FAILED, LAUNCH_OK, RUNTIME_NOT_FOUND, RUNTIME_RELATIVE, RUNTIME_UNUSABLE,
                      SEARCH_BESIDE_EXECUTABLE, SEARCH_COMMAND_LINE, Launch, image_path, launch, loaded_from,
                      place_launcher, place_runtime, windows_path)
from winelayer import SPAWN_ATTEMPTS, never_started

ERROR_SHARING_VIOLATION = 0x20
# CreateFileW as the redirection must call it: read and write, share mode 0,
# no security attributes, OPEN_ALWAYS (4), no flags, no template.
STDIO_OPEN = "access=0xc0000000 share=0 security=null disposition=4 flags=0 template=null"


@pytest.fixture
def app(wine, tmp_path):
    """The test launcher with the sample runtime beside it."""
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    place_runtime(wine, exe.parent)
    return exe


@pytest.fixture
def work(tmp_path):
    """The current folder of the launch, where relative "-stdio" files land."""
    folder = tmp_path / "work"
    folder.mkdir()
    return folder


def position(result: Launch, name: str) -> int:
    """Index of the first call of name in the trace."""
    for index, line in enumerate(result.trace):
        if line.split(" ", 1)[0] == name:
            return index
    raise AssertionError(f"no {name} in trace:\n" + "\n".join(result.trace))


def stdio_handle(result: Launch) -> str:
    """The handle that the redirection opened, as the trace shows it."""
    (opened,) = result.calls("CreateFileW")
    return opened.rsplit(" -> ", 1)[1]


def assert_hardened_before_stdio(result: Launch):
    """The current folder left the DLL search before the "-stdio" file was
    opened: the console step comes second."""
    assert result.calls("SetDllDirectoryA") == ['SetDllDirectoryA ""'], result.trace
    assert position(result, "SetDllDirectoryA") < position(result, "CreateFileW"), result.trace


def attach_calls(result: Launch):
    return [line for line in result.trace if "AttachConsole" in line]


# --- redirection ---------------------------------------------------------

@pytest.mark.parametrize("before, written, after, mode", [
    pytest.param(None, "fresh output", "fresh output", 1, id="missing file created"),
    pytest.param("0123456789-older-bytes", "NEW", "NEW3456789-older-bytes", 1, id="existing file not truncated"),
    pytest.param(None, "fresh output", "fresh output", 2, id="any nonzero mode counts"),
])
def test_stdio_file_becomes_standard_input_and_output(wine, app, work, before, written, after, mode):
    stdio = work / "out.txt"
    if before is not None:
        stdio.write_bytes(before.encode())
    r = launch(wine, app, args=["-stdio", "out.txt"], cwd=work, console=mode,
               env={"SAMPLE_RUNTIME_WRITE": written, "SAMPLE_RUNTIME_WRITE_ERROR": "to standard error\n",
                    "SAMPLE_RUNTIME_OPEN": windows_path(stdio)})

    assert r.exit_code == LAUNCH_OK, r
    assert stdio.read_bytes() == after.encode()
    # One handle for both; standard error still the parent's.
    assert r.report["stdin"] == r.report["stdout"] == stdio_handle(r), r.report
    assert r.report["stderr"] != r.report["stdout"], r.report
    assert "to standard error" in r.stderr, r
    # Held with share mode 0 while the runtime runs.
    assert int(r.report["open_error"], 16) == ERROR_SHARING_VIOLATION, r.report

    (opened,) = r.calls("CreateFileW")
    assert opened.startswith(f'CreateFileW "out.txt" {STDIO_OPEN} -> '), opened
    handle = stdio_handle(r)
    assert r.calls("SetStdHandle") == [f"SetStdHandle -10 {handle} -> 1", f"SetStdHandle -11 {handle} -> 1"]
    assert not attach_calls(r), r.trace
    assert position(r, "SetStdHandle") < position(r, "GetFileAttributesW")
    assert_hardened_before_stdio(r)


@pytest.mark.parametrize("runtime, code", [
    pytest.param(None, RUNTIME_NOT_FOUND, id="runtime missing"),
    pytest.param("no_entry", RUNTIME_UNUSABLE, id="runtime without entry"),
])
def test_search_failure_after_redirection_shows_message(wine, tmp_path, work, runtime, code):
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    if runtime:
        place_runtime(wine, exe.parent, runtime)
    r = launch(wine, exe, args=["-stdio", "out.txt"], cwd=work, console=1)

    assert r.exit_code == code, r
    assert (work / "out.txt").is_file()
    assert len(r.calls("MessageBoxExW")) == 1, r.trace
    # The redirection was in place before the search and never undone.
    assert len(r.calls("SetStdHandle")) == 2, r.trace
    assert position(r, "SetStdHandle") < position(r, "GetFileAttributesW") < position(r, "MessageBoxExW")
    assert_hardened_before_stdio(r)


@pytest.mark.parametrize("stdio, faults, set_calls", [
    pytest.param("no such folder\\out.txt", None, 0, id="folder missing"),
    pytest.param("out.txt", "SetStdHandle.fail=1", 1, id="standard input refused"),
    pytest.param("out.txt", "SetStdHandle.fail=2", 2, id="standard output refused"),
])
def test_console_setup_failure_ends_at_once(wine, app, work, stdio, faults, set_calls):
    r = launch(wine, app, args=["-stdio", stdio], cwd=work, console=1, faults=faults)

    assert r.exit_code == CONSOLE_SETUP_FAILED, r
    assert r.report is None, "runtime entered"
    assert len(r.calls("SetStdHandle")) == set_calls, r.trace
    # No message box and no search at all, although the runtime is there.
    for call in ("MessageBoxExW", "GetFileAttributesW", "LoadLibraryW"):
        assert not r.calls(call), r.trace
    assert r.trace[-1] == f"ExitProcess {CONSOLE_SETUP_FAILED}", r.trace
    assert_hardened_before_stdio(r)


@pytest.mark.parametrize("args, noted", [
    pytest.param(["-stdio", "out.txt", "-runtime", "{D}"], True, id="-stdio F -runtime D"),
    pytest.param(["-stdio", "-runtime", "{D}"], False, id="-stdio -runtime D"),
])
def test_stdio_with_runtime_option(wine, app, work, tmp_path, args, noted):
    # The runtime in both places: where it loads from shows whether "-runtime"
    # was noted.
    folder = tmp_path / "D"
    place_runtime(wine, folder)
    args = [windows_path(folder) if a == "{D}" else a for a in args]
    r = launch(wine, app, args=args, cwd=work, console=1, flags=SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE)

    assert r.exit_code == LAUNCH_OK, r
    stdio_name = args[1]
    assert [p.name for p in work.iterdir()] == [stdio_name]
    assert r.report["stdin"] == r.report["stdout"] == stdio_handle(r), r.report
    expected = folder if noted else app.parent
    assert loaded_from(r) == windows_path(expected / RUNTIME_RELATIVE), r
    if not noted:
        assert not r.calls("GetFullPathNameW"), r.trace
    assert_hardened_before_stdio(r)


# --- parent console ------------------------------------------------------

@pytest.mark.parametrize("args, faults", [
    pytest.param([], None, id="no arguments"),
    pytest.param(["-stdio"], None, id="-stdio alone"),
    pytest.param(["-STDIO", "out.txt"], None, id="capitals"),
    pytest.param(["/stdio", "out.txt"], None, id="other leading character"),
    pytest.param(["-stdiox", "out.txt"], None, id="longer word"),
    pytest.param(["-stdi", "out.txt"], None, id="shorter word"),
    pytest.param(["-runtime", "D", "-stdio", "out.txt"], None, id="-stdio third"),
    pytest.param(["-stdio", "out.txt"], "CommandLineToArgvW.fail=1", id="split failed"),
])
def test_parent_console_branch(wine, app, work, args, faults):
    r = launch(wine, app, args=args, cwd=work, console=1, faults=faults)

    # Under Wine spawn.exe, started off a terminal, has no console: the
    # attachment fails and the launch goes on. On Windows it would attach.
    assert r.exit_code == LAUNCH_OK, r
    assert r.report is not None
    assert list(work.iterdir()) == []
    assert not r.calls("CreateFileW") and not r.calls("SetStdHandle"), r.trace
    assert attach_calls(r)[-1].startswith("AttachConsole 0xffffffff -> "), r.trace
    assert position(r, "AttachConsole") < position(r, "GetFileAttributesW")


def run_console_parent(wine, exe, terminal: bool, faults=None, timeout=60):
    """Starts exe (console mode on) from console_parent.exe, on a terminal or
    not; returns the launch and what the parent saw in its console."""
    parent_exe = image_path(wine, "console_parent")

    def start_once(command, env, result_path):
        if terminal:
            # Wine gives a console program a console only when it starts on
            # a terminal; off one it has none (Windows would make a new one).
            master, slave = pty.openpty()
            process = subprocess.Popen(command, env=env, stdin=slave, stdout=slave, stderr=slave)
            os.close(slave)
            deadline = time.monotonic() + timeout
            try:
                while time.monotonic() < deadline:
                    ready, _, _ = select.select([master], [], [], 0.2)
                    if ready:
                        try:
                            if not os.read(master, 65536):
                                break
                        except OSError:  # every writer gone
                            break
                    elif process.poll() is not None:
                        break
                else:
                    process.kill()
                process.wait(timeout=10)
            finally:
                os.close(master)
        else:
            subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=timeout)
        return result_path.read_text(encoding="utf-8")

    def start_from_console_parent(command_line, env, scratch):
        result_path = scratch / "parent.txt"
        command = wine.command(parent_exe, windows_path(result_path), command_line)
        # A child that Wine refused to create never ran: it is started again,
        # as spawn.exe's are.
        for _ in range(SPAWN_ATTEMPTS):
            parent_text = start_once(command, env, result_path)
            if not never_started(parent_text):
                break
        # The parent's whole record goes out as the launch's output, read below.
        return int(re.search(r"^exit=(0x[0-9a-f]{8})$", parent_text, re.M)[1], 16), parent_text, ""

    r = launch(wine, exe, console=1, faults=faults, starter=start_from_console_parent,
               env={"SAMPLE_RUNTIME_CONSOLE_WRITE": "written by the runtime"})
    lines = r.stdout.splitlines()
    values = dict(line.split("=", 1) for line in lines if not line.startswith("console="))
    rows = [line[len("console="):] for line in lines if line.startswith("console=")]
    return r, values, rows


@pytest.mark.parametrize("terminal, faults, attached", [
    pytest.param(True, None, True, id="parent with console"),
    pytest.param(True, "GetProcAddress.hide=AttachConsole", False, id="kernel32 without AttachConsole"),
    pytest.param(False, None, False, id="parent without console"),
])
def test_parent_console(wine, app, terminal, faults, attached):
    r, parent, rows = run_console_parent(wine, app, terminal, faults)

    assert parent["parent_console"] == ("1" if terminal else "0"), parent
    assert r.exit_code == LAUNCH_OK, r
    assert r.report is not None
    assert any("written by the runtime" in row for row in rows) == attached, rows
    calls = attach_calls(r)
    if faults:
        assert len(calls) == 1 and calls[0].endswith(" AttachConsole -> null"), r.trace
    else:
        assert calls[-1] == f"AttachConsole 0xffffffff -> {int(attached)}", r.trace


# --- console mode off ----------------------------------------------------

@pytest.mark.parametrize("image, mode", [
    pytest.param("launcher", None, id="shipped launcher"),
    pytest.param("test_launcher", 0, id="test launcher, mode 0"),
])
@pytest.mark.parametrize("existing", [pytest.param(False, id="file missing"), pytest.param(True, id="file existing")])
def test_console_mode_off_ignores_stdio(wine, tmp_path, work, image, mode, existing):
    exe = place_launcher(wine, tmp_path / "app", image=image)
    place_runtime(wine, exe.parent)
    stdio = work / "out.txt"
    if existing:
        stdio.write_text("untouched")
    # The output ends in a line feed: spawn.exe's own line follows it.
    r = launch(wine, exe, args=["-stdio", "out.txt"], cwd=work, console=mode,
               env={"SAMPLE_RUNTIME_WRITE": "to the parent\n", "SAMPLE_RUNTIME_OPEN": windows_path(stdio)})

    assert r.exit_code == LAUNCH_OK, r
    assert "to the parent" in r.stdout, r
    assert r.report["stdin"] != r.report["stdout"], r.report
    if existing:
        assert stdio.read_text() == "untouched"
        assert int(r.report["open_error"], 16) == 0, r.report
    else:
        assert list(work.iterdir()) == []
    if image == "test_launcher":
        assert len(r.calls("CommandLineToArgvW")) == 1, r.trace  # the search's own
        assert not r.calls("CreateFileW") and not r.calls("SetStdHandle"), r.trace
        assert not attach_calls(r), r.trace
