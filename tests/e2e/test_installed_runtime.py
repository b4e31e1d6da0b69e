"""The installed-runtime strategy (0x08) on packages that Wine's msiexec really
installs, and the search's other strategies ending the search before the
Installer is asked."""

import re
import shutil
from pathlib import Path

import pytest

from conftest import *

# Each architecture's build makes packages of its own kind, so that they
# install into the same folder of its prefix.
PROGRAM_FILES = "C:\\Program Files\\Brennix Ovra Test Runtime"
INSTALLED_SUFFIX = "\\Versions\\1.0\\" + LIBRARY_NAME
ROOT_DRIVE = "E:"  # the drive whose root a package is installed into
APP_DRIVE = "F:"  # the drive whose root holds an executable


class Installations:
    """Private prefixes, one per installed package (and target), made on first
    use and kept for the module: an install takes a few seconds."""

    def __init__(self, arch, directory: Path):
        self.arch = arch
        self.directory = directory
        self.made = {}

    def get(self, package, in_drive_root=False) -> Wine:
        key = (package, in_drive_root)
        if key not in self.made:
            folder = self.directory / f"{package}-{'root' if in_drive_root else 'default'}"
            folder.mkdir()
            wine = private_wine(self.arch, folder)
            self.made[key] = wine
            args = ["/i", windows_path(self.arch.build / "tests" / "installer" / f"{package}.msi"), "/qn"]
            if in_drive_root:
                root = folder / "drive"
                root.mkdir()
                wine.map_drive(ROOT_DRIVE[0], root)  # a Wine drive mapping; `subst` on Windows
                args.insert(2, f"INSTALLDIR={ROOT_DRIVE}\\")
            # Wine differs from Windows here: a per-machine package installs
            # with /qn without elevation, and `wine msiexec` returns only when
            # the install is done.
            code, out, err = wine.run("msiexec", args, timeout=120)
            assert code == 0, (package, code, out, err)
        return self.made[key]

    def stop(self):
        for wine in self.made.values():
            wine.stop_server()
            shutil.rmtree(wine.prefix, ignore_errors=True)  # ~600 MB each


@pytest.fixture(scope="module")
def installed(arch, tmp_path_factory):
    installations = Installations(arch, tmp_path_factory.mktemp("installed"))
    yield installations
    installations.stop()


def lookups(result: Launch):
    """(state, path the second lookup wrote or None) of each installer lookup."""
    found = []
    for line in result.calls("MsiLocateComponentW"):
        match = re.search(r" -> (-?\d+) count=\d+(?: path=\"(.*)\")?$", line)
        assert match, line
        found.append((int(match.group(1)), match.group(2)))
    return found


@pytest.mark.parametrize(
    "package, in_drive_root, key_path, folder",
    [
        pytest.param("runtime_file_key", False, PROGRAM_FILES + "\\runtime.key", PROGRAM_FILES, id="key-file"),
        pytest.param("runtime_folder_key", False, PROGRAM_FILES + "\\", PROGRAM_FILES, id="key-folder"),
        pytest.param("runtime_file_key", True, ROOT_DRIVE + "\\runtime.key", ROOT_DRIVE, id="key-file-in-drive-root"),
        pytest.param("runtime_folder_key", True, ROOT_DRIVE + "\\", ROOT_DRIVE, id="key-folder-is-drive-root"),
    ],
)
def test_installed_runtime_is_loaded(installed, tmp_path, package, in_drive_root, key_path, folder):
    wine = installed.get(package, in_drive_root)
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    r = launch(wine, exe, flags=SEARCH_INSTALLED, env={"SAMPLE_RUNTIME_RESULT": "0x7"})
    # The entry's result, so the installed library's entry ran.
    assert r.exit_code == 7, r
    assert lookups(r) == [(3, None), (3, key_path)], r.trace
    # One backslash at the seam, also after a folder that ends in one.
    candidate = folder + INSTALLED_SUFFIX
    assert r.paths("LoadLibraryW") == [candidate], r.trace
    assert loaded_from(r) == candidate


def test_component_not_registered(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    r = launch(wine, exe, flags=SEARCH_INSTALLED)
    assert r.exit_code == RUNTIME_NOT_FOUND, r
    # Wine answers an unknown component with INSTALLSTATE_UNKNOWN.
    assert lookups(r) == [(-1, None)], r.trace
    assert not r.calls("HeapAlloc") and not r.calls("LoadLibraryW"), r.trace


def test_registered_folder_lacking_the_library(installed, tmp_path):
    wine = installed.get("runtime_without_library")
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    r = launch(wine, exe, flags=SEARCH_INSTALLED)
    # No existence test first: the load step fails, so unusable, not missing.
    assert r.exit_code == RUNTIME_UNUSABLE, r
    assert r.paths("LoadLibraryW") == [PROGRAM_FILES + INSTALLED_SUFFIX], r.trace
    assert r.report is None


@pytest.mark.parametrize(
    "library, expected",
    [pytest.param("sample", LAUNCH_OK, id="with-library"),
     pytest.param(None, RUNTIME_UNUSABLE, id="without-library")],
)
def test_absent_state_is_taken_as_local(wine, tmp_path, library, expected):
    # The Installer won't report INSTALLSTATE_ABSENT with a key path on demand.
    folder = tmp_path / "R"
    folder.mkdir()
    (folder / "Key.dll").write_text("key\n")
    if library:
        place_runtime(wine, folder, library, relative=Path("Versions") / "1.0" / LIBRARY_NAME)
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    r = launch(wine, exe, flags=SEARCH_INSTALLED, faults=f"Msi.state1=2;Msi.path1={windows_path(folder / 'Key.dll')}")
    assert r.exit_code == expected, r
    candidate = windows_path(folder) + INSTALLED_SUFFIX
    assert r.paths("LoadLibraryW") == [candidate], r.trace
    if library:
        assert loaded_from(r) == candidate


def runtime_beside(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "app", image="test_launcher")
    place_runtime(wine, exe.parent)
    return dict(exe=exe)


def command_line_folder_lacking_it(wine, tmp_path):
    empty = tmp_path / "empty-runtime-folder"
    empty.mkdir()
    return dict(exe=place_launcher(wine, tmp_path / "app", image="test_launcher"), args=["-runtime", windows_path(empty)])


def executable_in_drive_root(wine, tmp_path):
    # From a drive's root there is no folder one level up to compose.
    root = tmp_path / "app-drive"
    exe = place_launcher(wine, root, image="test_launcher")
    wine.map_drive(APP_DRIVE[0], root)
    return dict(exe=exe, exe_windows=f"{APP_DRIVE}\\{exe.name}")


@pytest.mark.parametrize(
    "arrange, flags, expected",
    [
        pytest.param(runtime_beside, SEARCH_BESIDE_EXECUTABLE | SEARCH_INSTALLED, LAUNCH_OK, id="beside-found"),
        pytest.param(command_line_folder_lacking_it, SEARCH_COMMAND_LINE | SEARCH_INSTALLED, RUNTIME_NOT_FOUND,
                     id="command-line-missing"),
        pytest.param(executable_in_drive_root, SEARCH_SDK_ONE_LEVEL_UP | SEARCH_INSTALLED, RUNTIME_UNUSABLE,
                     id="dev-kit-uncomposable"),
    ],
)
def test_earlier_strategy_ends_the_search_before_the_installer(installed, tmp_path, arrange, flags, expected):
    # A loadable runtime is installed, so asking the Installer would change the outcome.
    wine = installed.get("runtime_file_key")
    start = arrange(wine, tmp_path)
    r = launch(wine, flags=flags, **start)
    assert r.exit_code == expected, r
    assert not r.calls("MsiLocateComponentW"), r.trace
    if expected == LAUNCH_OK:
        assert loaded_from(r) == windows_path(start["exe"].parent / RUNTIME_RELATIVE)
