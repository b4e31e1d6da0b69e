"""The folder named after "-runtime" and the two development-kit layouts above
the executable's folder, on the test launcher under Wine.

Drives E: and D: are mapped in a private prefix so that the paths are the ones
a user would see: the executable is E:\\K\\bin\\tools\\x\\App.exe and the process
starts in E:\\Work. spawn.exe is started from the Linux folder behind E:\\Work:
Wine names a process's Unix working folder after the drive whose root lies
deepest above it, so spawn.exe, and the launcher it starts, begin in E:\\Work
rather than in Z:\\...\\E\\Work. (`wine cmd /c cd /d E:\\Work && spawn.exe ...`
gets there too, with one more process per test.)

Which candidate was loaded is proven twice: the sample runtime reports its own
path, and the fault seam's trace lists the paths given to GetFullPathNameW,
GetFileAttributesW and LoadLibraryW in the order of the calls."""

import re

import pytest

from conftest import *

APP = r"E:\K\bin\tools\x\App.exe"
WORK = r"E:\Work"
# An entry result with the high bits set: only a Win32 parent sees it whole.
ENTRY_RESULT = 0xCAFE0042
PATH_CAPACITY = 261  # candidate buffers of the development-kit strategies

SUFFIX = r"\Brennix Ovra\Versions\1.0\Brennix Ovra.dll"
SDK_SUFFIX = r"runtimeSDK\Brennix Ovra\Versions\1.0\Brennix Ovra.dll"
TREE_SUFFIX = r"runtimes\ovra\win\Brennix Ovra\Versions\1.0\Brennix Ovra.dll"

BESIDE = r"E:\K\bin\tools\x" + "\\" + SUFFIX  # two backslashes at the seam
ONE_UP_SDK = r"E:\K\bin\tools" + "\\" + SDK_SUFFIX
ONE_UP_TREE = r"E:\K\bin\tools" + "\\" + TREE_SUFFIX
THREE_UP_SDK = r"E:\K" + "\\" + SDK_SUFFIX
THREE_UP_TREE = r"E:\K" + "\\" + TREE_SUFFIX
DEV_KIT = [ONE_UP_SDK, ONE_UP_TREE, THREE_UP_SDK, THREE_UP_TREE]

ALL_DEV_KIT = SEARCH_SDK_ONE_LEVEL_UP | SEARCH_SDK_THREE_LEVELS_UP
ALL_BUT_INSTALLED = (SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE | SEARCH_SDK_ONE_LEVEL_UP
                     | SEARCH_SDK_THREE_LEVELS_UP)


def library(folder):
    """The library's path below folder, as SearchCommandLine composes it."""
    return folder + SUFFIX


class Site:
    """Drives E: and D: of one test, mapped to folders of its own."""

    def __init__(self, wine, root):
        self.wine = wine
        self.drives = {"e": root / "E", "d": root / "D"}
        for letter, folder in self.drives.items():
            folder.mkdir()
            wine.map_drive(letter, folder)
        self.linux(WORK).mkdir()

    def linux(self, windows):
        """The Linux path behind an absolute E: or D: path (separators collapse)."""
        drive, rest = windows[0].lower(), windows[2:]
        return self.drives[drive].joinpath(*[part for part in rest.split("\\") if part])

    def put(self, windows, kind="sample"):
        """Puts a runtime of the given kind at the library path windows."""
        target = self.linux(windows)
        return place_runtime(self.wine, target.parent, kind, relative=target.name)

    def start(self, args=(), flags=SEARCH_COMMAND_LINE, faults=None, app=APP, via_spawn=True):
        exe = self.linux(app)
        if not exe.exists():
            place_launcher(self.wine, exe.parent, exe.name, image="test_launcher")
        return launch(self.wine, exe, args=args, flags=flags, faults=faults, exe_windows=app,
                      cwd=self.linux(WORK), env={"SAMPLE_RUNTIME_RESULT": hex(ENTRY_RESULT)},
                      via_spawn=via_spawn)


@pytest.fixture
def site(module_wine, tmp_path):
    return Site(module_wine, tmp_path)


def probed(result):
    return result.paths("GetFileAttributesW")


def assert_entered(result, path):
    """The launch loaded path, entered it and ended with its result."""
    assert result.exit_code == ENTRY_RESULT, result
    assert result.paths("LoadLibraryW") == [path], result.trace
    # The loader reports the module's path with a run of separators collapsed.
    assert loaded_from(result) == re.sub(r"\\\\+", r"\\", path)


def assert_composed_buffer_freed(result):
    """The first buffer, the folder and suffix as composed, is the first one
    freed, and only once the full path has been written."""
    allocated, freed = result.calls("HeapAlloc"), result.calls("HeapFree")
    assert allocated and freed, result.trace
    assert freed[0] == "HeapFree " + allocated[0].rsplit(" -> ", 1)[1], result.trace
    last_full_path = max(i for i, line in enumerate(result.trace) if line.startswith("GetFullPathNameW "))
    assert result.trace.index(freed[0]) > last_full_path, result.trace


# --- SearchCommandLine ----------------------------------------------------


@pytest.mark.parametrize("folder, composed, candidate", [
    pytest.param(r"D:\rt", r"D:\rt" + SUFFIX, r"D:\rt" + SUFFIX, id="absolute"),
    pytest.param(r"D:\rt" + "\\", r"D:\rt" + "\\" + SUFFIX, r"D:\rt" + SUFFIX, id="trailing-backslash"),
    pytest.param("rt", "rt" + SUFFIX, r"E:\Work\rt" + SUFFIX, id="relative"),
    pytest.param(r"..\rt", r"..\rt" + SUFFIX, r"E:\rt" + SUFFIX, id="parent"),
    pytest.param("", SUFFIX, "E:" + SUFFIX, id="empty"),
    # "D:" and the suffix make an absolute path: the current folder on drive D
    # (none was set here) never comes into it.
    pytest.param("D:", "D:" + SUFFIX, "D:" + SUFFIX, id="drive-only"),
])
def test_folder_argument_resolved_against_the_current_folder(site, folder, composed, candidate):
    site.put(candidate)
    # Where a wrong resolution would look: beside the executable, and the
    # relative folders taken against the executable's folder.
    for decoy in (BESIDE, library(r"E:\K\bin\tools\x\rt"), library(r"E:\K\bin\tools\rt")):
        site.put(decoy)

    r = site.start(["-runtime", folder], flags=SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE)

    assert_entered(r, candidate)
    # Size query, then the full path into a buffer of that size.
    assert r.paths("GetFullPathNameW") == [composed, composed], r.trace
    (query, size), (given, length) = [re.search(r" (\d+) -> (\d+)$", line).groups()
                                      for line in r.calls("GetFullPathNameW")]
    assert (query, given, int(length)) == ("0", size, len(candidate)), r.trace
    assert probed(r) == [candidate]
    assert_composed_buffer_freed(r)


FOLDER_2, FOLDER_4 = r"D:\two", r"D:\four"


@pytest.mark.parametrize("args, present, named, expected", [
    # Position 4 wins; position 2 is never looked at, though it holds the runtime.
    pytest.param(["-runtime", FOLDER_2, "-runtime", FOLDER_4], [FOLDER_2], FOLDER_4, RUNTIME_NOT_FOUND,
                 id="at-1-and-3-only-2-holds-it"),
    pytest.param(["-runtime", FOLDER_2, "-runtime", FOLDER_4], [FOLDER_2, FOLDER_4], FOLDER_4, library(FOLDER_4),
                 id="at-1-and-3"),
    pytest.param(["-stdio", "F", "-runtime", FOLDER_2], [FOLDER_2], FOLDER_2, library(FOLDER_2), id="at-3-after-stdio"),
    # Nothing noted: the strategy passes on and the next one finds the runtime.
    pytest.param(["X", "-runtime", FOLDER_2], [FOLDER_2], None, BESIDE, id="at-2"),
    pytest.param(["A", "B", "C", "D", "-runtime", FOLDER_2], [FOLDER_2], None, BESIDE, id="at-5"),
    pytest.param(["-runtime"], [FOLDER_2], None, BESIDE, id="last-at-1"),
    pytest.param(["A", "B", "-runtime"], [FOLDER_2], None, BESIDE, id="last-at-3"),
])
def test_folder_argument_position(site, args, present, named, expected):
    site.put(BESIDE)
    for folder in present:
        site.put(library(folder))

    r = site.start(args, flags=SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE)

    if named is None:
        assert r.calls("GetFullPathNameW") == [], r.trace
        assert probed(r) == [BESIDE]
    else:
        assert r.paths("GetFullPathNameW") == [library(named)] * 2, r.trace
        assert probed(r) == [library(named)]
        assert_composed_buffer_freed(r)
    if expected == RUNTIME_NOT_FOUND:
        assert r.exit_code == RUNTIME_NOT_FOUND, r
        assert r.paths("LoadLibraryW") == []
    else:
        assert_entered(r, expected)


def test_named_folder_without_the_runtime_ends_the_search(site):
    # Every later place holds a runtime; none of them is looked at.
    for candidate in [BESIDE] + DEV_KIT:
        site.put(candidate)
    site.linux(r"D:\empty").mkdir()

    r = site.start(["-runtime", r"D:\empty"], flags=ALL_BUT_INSTALLED | SEARCH_INSTALLED)

    assert r.exit_code == RUNTIME_NOT_FOUND, r
    assert probed(r) == [library(r"D:\empty")]
    assert r.paths("LoadLibraryW") == [] and r.calls("MsiLocateComponentW") == [], r.trace
    assert r.report is None


def test_folder_argument_longer_than_the_path_capacity(site):
    # D:\ and five folders of 60 characters: the candidate has 351 characters.
    folder = "D:" + "".join("\\" + letter * 60 for letter in "pqrst")
    site.put(library(folder))

    r = site.start(["-runtime", folder], flags=SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE)

    assert len(library(folder)) > PATH_CAPACITY
    assert r.paths("GetFullPathNameW") == [library(folder)] * 2, r.trace
    # Windows without long-path support refuses paths past 259 characters in
    # GetFileAttributesW and LoadLibraryW; Wine has no such limit and loads it.
    assert probed(r) == [library(folder)]
    assert_entered(r, library(folder))
    assert_composed_buffer_freed(r)


# --- Development-kit layouts ----------------------------------------------


@pytest.mark.parametrize("present", [
    pytest.param(None, id="none"),
    pytest.param(ONE_UP_SDK, id="one-up-sdk"),
    pytest.param(ONE_UP_TREE, id="one-up-tree"),
    pytest.param(THREE_UP_SDK, id="three-up-sdk"),
    pytest.param(THREE_UP_TREE, id="three-up-tree"),
])
def test_candidates_in_the_fixed_order(site, present):
    if present:
        site.put(present)

    r = site.start(flags=ALL_BUT_INSTALLED)

    order = [BESIDE] + DEV_KIT
    if present is None:
        assert r.exit_code == RUNTIME_NOT_FOUND, r
        assert probed(r) == order
        assert r.paths("LoadLibraryW") == []
    else:
        assert probed(r) == order[:order.index(present) + 1]
        assert_entered(r, present)


@pytest.mark.parametrize("flags, present, expected", [
    pytest.param(SEARCH_SDK_ONE_LEVEL_UP, [ONE_UP_TREE, ONE_UP_SDK], ONE_UP_SDK, id="both-layouts-one-up"),
    pytest.param(SEARCH_SDK_THREE_LEVELS_UP, [THREE_UP_TREE, THREE_UP_SDK], THREE_UP_SDK, id="both-layouts-three-up"),
    pytest.param(SEARCH_SDK_ONE_LEVEL_UP | SEARCH_SDK_THREE_LEVELS_UP, [THREE_UP_SDK, ONE_UP_TREE], ONE_UP_TREE,
                 id="one-and-three-up"),
])
def test_which_copy_wins(site, flags, present, expected):
    for candidate in present:
        site.put(candidate)

    r = site.start(flags=flags)

    assert_entered(r, expected)


@pytest.mark.parametrize("app, flags, expected, candidates", [
    # Too few backslashes to drop the folders: the search ends, SearchInstalled
    # included.
    pytest.param(r"E:\App.exe", SEARCH_SDK_ONE_LEVEL_UP | SEARCH_INSTALLED, RUNTIME_UNUSABLE, [], id="root-one-up"),
    pytest.param(r"E:\Apps\App.exe", SEARCH_SDK_ONE_LEVEL_UP, RUNTIME_NOT_FOUND,
     ["E:\\" + SDK_SUFFIX, "E:\\" + TREE_SUFFIX], id="one-deep-one-up"),
    pytest.param(r"E:\p\q\App.exe", SEARCH_SDK_THREE_LEVELS_UP | SEARCH_INSTALLED, RUNTIME_UNUSABLE, [],
                 id="two-deep-three-up"),
    pytest.param(r"E:\p\q\App.exe", ALL_DEV_KIT | SEARCH_INSTALLED, RUNTIME_UNUSABLE,
     ["E:\\p\\" + SDK_SUFFIX, "E:\\p\\" + TREE_SUFFIX], id="two-deep-both"),
    pytest.param(r"E:\p\q\r\App.exe", SEARCH_SDK_THREE_LEVELS_UP, RUNTIME_NOT_FOUND,
     ["E:\\" + SDK_SUFFIX, "E:\\" + TREE_SUFFIX], id="three-deep-three-up"),
])
def test_base_folder_by_executable_depth(site, app, flags, expected, candidates):
    r = site.start(flags=flags, app=app)

    assert r.exit_code == expected, r
    assert probed(r) == candidates
    assert r.calls("MsiLocateComponentW") == [], r.trace


def deep_base(length):
    """A folder of E: of length characters, trailing backslash included, made
    of folders of up to 50 characters."""
    base = "E:\\"
    while len(base) < length:
        size = min(50, length - len(base) - 1)
        if length - len(base) - (size + 1) == 1:  # leave room for a last folder of one letter
            size -= 1
        base += "f" * size + "\\"
    assert len(base) == length
    return base


@pytest.mark.parametrize("sdk_length, present, expected, tests", [
    pytest.param(260, ["sdk"], "sdk", 1, id="sdk-260"),  # the terminator takes the last of the 261 places
    pytest.param(261, ["sdk", "three-up"], RUNTIME_UNUSABLE, 0, id="sdk-261"),
    # The first layout fits and is missing; the longer second doesn't fit.
    pytest.param(260, ["three-up"], RUNTIME_UNUSABLE, 1, id="tree-too-long-after-missing-sdk"),
])
def test_path_length_boundary(site, sdk_length, present, expected, tests):
    base = deep_base(sdk_length - len(SDK_SUFFIX))
    app = base + r"x\App.exe"
    sdk, tree = base + SDK_SUFFIX, base + TREE_SUFFIX
    assert len(sdk) == sdk_length and len(tree) >= PATH_CAPACITY
    # A runtime three levels up shows the search going on after a failure.
    three_up = base.rsplit("\\", 3)[0] + "\\" + SDK_SUFFIX
    places = {"sdk": sdk, "three-up": three_up}
    for name in present:
        site.put(places[name])

    r = site.start(flags=ALL_DEV_KIT, app=app)

    if expected == "sdk":
        # Windows without long-path support would refuse a 260-character path;
        # Wine loads it.
        assert_entered(r, sdk)
    else:
        assert r.exit_code == expected, r
        assert probed(r) == [sdk][:tests]
        assert r.paths("LoadLibraryW") == []


def test_executable_path_too_long_for_the_buffer(site):
    # CreateProcessW refuses an image path past 260 characters, so wine starts
    # it from Linux and only the low 8 bits of the exit code are seen.
    base = deep_base(270)
    app = base + "App.exe"
    # Where the strategies would look with the path in full.
    for folder in (base.rsplit("\\", 2)[0], base.rsplit("\\", 4)[0]):
        site.put(folder + "\\" + SDK_SUFFIX)

    r = site.start(flags=ALL_DEV_KIT, app=app, via_spawn=False)

    assert r.exit_code == RUNTIME_UNUSABLE, r
    # The first development-kit strategy ends the search on the cut-short path.
    assert r.calls("GetModuleFileNameW") == ["GetModuleFileNameW 261 -> 261"], r.trace
    assert probed(r) == [] and r.paths("LoadLibraryW") == []


# --- A folder in the library's place, and faults of the platform ----------


@pytest.mark.parametrize("args, flags, folder, behind", [
    pytest.param(["-runtime", r"D:\rt"], SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE, library(r"D:\rt"), BESIDE,
                 id="named-folder"),
    pytest.param([], SEARCH_SDK_ONE_LEVEL_UP, ONE_UP_SDK, ONE_UP_TREE, id="dev-kit"),
])
def test_folder_in_the_library_place_is_unusable(site, args, flags, folder, behind):
    site.put(folder, kind="folder")
    site.put(behind)

    r = site.start(args, flags=flags)

    assert r.exit_code == RUNTIME_UNUSABLE, r
    assert probed(r) == [folder] and r.paths("LoadLibraryW") == [folder], r.trace
    assert r.report is None


NAMED = ["-runtime", r"D:\rt" + "\\"]
NAMED_FLAGS = SEARCH_COMMAND_LINE | SEARCH_BESIDE_EXECUTABLE


@pytest.mark.parametrize("args, flags, faults, expected, candidates", [
    # The composed candidate's buffer, then the full path's.
    pytest.param(NAMED, NAMED_FLAGS, "HeapAlloc.fail=1", RUNTIME_UNUSABLE, [], id="composed-buffer"),
    pytest.param(NAMED, NAMED_FLAGS, "HeapAlloc.fail=2", RUNTIME_UNUSABLE, [], id="full-path-buffer"),
    # The development-kit buffer, of either strategy.
    pytest.param([], ALL_DEV_KIT, "HeapAlloc.fail=1", RUNTIME_UNUSABLE, [], id="one-up-buffer"),
    pytest.param([], ALL_DEV_KIT, "HeapAlloc.fail=2", RUNTIME_UNUSABLE, [ONE_UP_SDK, ONE_UP_TREE],
                 id="three-up-buffer"),
    # A second full-path length not below the first size: the current folder
    # changed between the calls, and the buffer holds no path.
    pytest.param(NAMED, NAMED_FLAGS, "GetFullPathNameW.grow=0", RUNTIME_UNUSABLE, [], id="grow-0"),
    pytest.param(NAMED, NAMED_FLAGS, "GetFullPathNameW.grow=5", RUNTIME_UNUSABLE, [], id="grow-5"),
    # No size from the first call: the composed text is tested as it stands.
    pytest.param(NAMED, NAMED_FLAGS, "GetFullPathNameW.zero=1", r"D:\rt" + "\\" + SUFFIX, [r"D:\rt" + "\\" + SUFFIX],
                 id="first-size-0"),
    # No full path from the second: the empty candidate is missing.
    pytest.param(NAMED, NAMED_FLAGS, "GetFullPathNameW.zero=2", RUNTIME_NOT_FOUND, [""], id="second-length-0"),
])
def test_platform_faults(site, args, flags, faults, expected, candidates):
    site.put(library(r"D:\rt"))
    site.put(BESIDE)
    site.put(THREE_UP_SDK)

    r = site.start(args, flags=flags, faults=faults + ";HeapAlloc.guard=1")

    if isinstance(expected, str):
        assert_entered(r, expected)
    else:
        assert r.exit_code == expected, r
        assert r.paths("LoadLibraryW") == []
    assert probed(r) == candidates
    if "HeapAlloc.fail" in faults:
        # The strategy stopped at the buffer it didn't get.
        assert r.calls("HeapAlloc")[-1].endswith(" -> 0x00000000"), r.trace
    # No buffer was written past its end: one summary at exit, no broken block.
    guard = r.calls("HeapGuard")
    assert len(guard) == 1 and guard[0].endswith(" overwritten=0"), r.trace
