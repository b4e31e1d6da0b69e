"""The Wine layer's probe for 32-bit code, on stand-in probe programs: on a
kernel that runs no 32-bit code a 32-bit program fails in execve and never
starts, which is not the same as a program that starts and fails."""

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


REFUSED = (1, "spawn-failed=1359\r\n", "")


def ran(code):
    return 0, f"\r\nexit=0x{code:08x}\r\n", ""


@pytest.mark.parametrize("outputs, starts, result", [
    pytest.param([ran(3)], 1, 3, id="ran at once"),
    pytest.param([REFUSED, ran(0)], 2, 0, id="refused once"),
    pytest.param([REFUSED, REFUSED, ran(5)], 3, 5, id="refused twice"),
    pytest.param([REFUSED, REFUSED, REFUSED, ran(0)], 3, None, id="refused three times"),
    pytest.param([(1, "parent_console_window=0x00000000\r\nspawn-failed=2\r\n", ""), ran(4)], 2, 4,
                 id="refused after the parent's console"),
    pytest.param([(0, "child says spawn-failed=5 \r\n\r\nexit=0x00000007\r\n", ""), ran(0)], 1, 7,
                 id="the child's own words"),
    pytest.param([(139, "", ""), ran(0)], 1, None, id="spawn.exe died: the child may have run"),
])
def test_only_a_child_that_never_started_is_started_again(monkeypatch, outputs, starts, result):
    wine = object.__new__(winelayer.Wine)  # no prefix: nothing is started
    wine.arch = winelayer.X86_64
    given = iter(outputs)
    started = []
    monkeypatch.setattr(wine, "run", lambda *args, **kwargs: started.append(args) or next(given))
    if result is None:
        with pytest.raises(AssertionError, match="gave no exit code"):
            wine.spawn("App.exe")
    else:
        assert wine.spawn("App.exe")[0] == result
    assert len(started) == starts
