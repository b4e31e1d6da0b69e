"""The Wine layer's probe for 32-bit code, on stand-in probe programs: on a
kernel that runs no 32-bit code a 32-bit program fails in execve and never
starts, which is not the same as a program that starts and fails."""

import os
import stat

import pytest

import winelayer


def executable(path, content: bytes):
    path.write_bytes(content)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


# Not an image and not a script: execve refuses it ("Exec format error").
NOT_AN_IMAGE = bytes(range(256)) * 16

STAND_INS = [
    pytest.param(lambda d: executable(d / "junk", NOT_AN_IMAGE), False, id="refused in execve"),
    pytest.param(lambda d: executable(d / "fails", b"#!/bin/sh\nexit 1\n"), False, id="starts and exits 1"),
    pytest.param(lambda d: d / "missing", False, id="missing"),
    pytest.param(lambda d: executable(d / "runs", b"#!/bin/sh\nexit 0\n"), True, id="starts and exits 0"),
]


@pytest.mark.parametrize("make, runs", STAND_INS)
def test_probe(tmp_path, make, runs):
    assert winelayer.starts_and_succeeds(make(tmp_path)) is runs


@pytest.fixture
def probe_at(monkeypatch):
    """Points the 32-bit probe at another program, with nothing cached either side."""
    def point(program):
        monkeypatch.setattr(winelayer, "LOADER_32_BIT", program)
        winelayer.why_not_here.cache_clear()
    yield point
    winelayer.why_not_here.cache_clear()


@pytest.mark.parametrize("make, runs", STAND_INS[:3])
def test_no_32_bit_code_nothing_32_bit_starts(tmp_path, probe_at, monkeypatch, capsys, make, runs):
    probe_at(make(tmp_path))
    monkeypatch.delenv("LAUNCHER_ARCHITECTURES", raising=False)
    assert winelayer.skip_reason(winelayer.I686) == winelayer.NO_32_BIT
    # The probe has spoken; from here anything that tried to start a program fails loudly.
    monkeypatch.setattr(winelayer.subprocess, "run", None)
    monkeypatch.setattr(winelayer.subprocess, "Popen", None)

    assert winelayer.I686 not in winelayer.runnable()
    with pytest.raises(winelayer.ArchitectureNotRun, match=winelayer.NO_32_BIT):
        winelayer.base_prefix(winelayer.I686)
    with pytest.raises(winelayer.ArchitectureNotRun, match=winelayer.NO_32_BIT):
        winelayer.Wine(winelayer.I686, tmp_path / "prefix")

    assert winelayer.main(["env", "i686"]) == 1
    assert capsys.readouterr().err == f"i686 is not run here: {winelayer.NO_32_BIT}\n"
    winelayer.main(["runnable"])
    out, err = capsys.readouterr()
    assert "i686" not in out.split()
    assert f"i686 is not run ({winelayer.NO_32_BIT})" in err


@pytest.mark.parametrize("output, started", [
    pytest.param("spawn-failed=1359\r\n", False, id="refused"),
    pytest.param("parent_console_window=0x00000000\r\nspawn-failed=2\r\n", False, id="refused after console"),
    pytest.param("\r\nexit=0x00000003\r\n", True, id="ran"),
    pytest.param("child says spawn-failed=5 \r\n\r\nexit=0x00000000\r\n", True, id="child's own words"),
    pytest.param("", True, id="spawn.exe died"),
])
def test_only_a_refused_child_is_started_again(output, started):
    assert winelayer.never_started(output) is not started
