"""The shipped image as the platform's loader reads it (pefile on the 32-bit
build's launcher.exe, on every machine), and its start-up under Wine: what
WinMain is handed, the state of LauncherLock, the exit-handler list, and a
start from a console window.

The start-up tests run startup_probe.exe: the launcher's own start-up and
lock under a WinMain that records, through the fault seam, what it finds.
They run, as the relay tests do, on each architecture's build."""

import re
import shutil
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile
import pytest

from conftest import SHIPPED_LAUNCHER_EXE, ROOT, launch, place_launcher, place_runtime, windows_path

SW_SHOWDEFAULT = 10


@pytest.fixture(scope="module")
def image():
    return pefile.PE(str(SHIPPED_LAUNCHER_EXE))


# --- Header settings --------------------------------------------------------

def file_flag(name):
    return lambda pe: bool(pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS[name])


def dll_flag(name):
    return lambda pe: bool(pe.OPTIONAL_HEADER.DllCharacteristics & pefile.DLL_CHARACTERISTICS[name])


def directory_size(name):
    return lambda pe: pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]].Size


def sections_with_relocations(pe):
    names = set()
    for block in pe.DIRECTORY_ENTRY_BASERELOC:
        for entry in block.entries:
            if entry.type != 0:  # type 0 only pads a block
                names.add(pe.get_section_by_rva(entry.rva).Name.rstrip(b"\0").decode())
    return names


def entry_section(pe):
    return pe.get_section_by_rva(pe.OPTIONAL_HEADER.AddressOfEntryPoint).Name.rstrip(b"\0").decode()


SETTINGS = [
    ("PE32", lambda pe: pe.OPTIONAL_HEADER.Magic, 0x10B),
    ("machine i386", lambda pe: pe.FILE_HEADER.Machine, 0x14C),
    ("executable", file_flag("IMAGE_FILE_EXECUTABLE_IMAGE"), True),
    ("not a library", file_flag("IMAGE_FILE_DLL"), False),
    ("32-bit machine", file_flag("IMAGE_FILE_32BIT_MACHINE"), True),
    ("not large-address aware", file_flag("IMAGE_FILE_LARGE_ADDRESS_AWARE"), False),
    ("relocations kept", file_flag("IMAGE_FILE_RELOCS_STRIPPED"), False),
    ("no exports", directory_size("IMAGE_DIRECTORY_ENTRY_EXPORT"), 0),
    ("subsystem Windows GUI", lambda pe: pe.OPTIONAL_HEADER.Subsystem, 2),
    ("OS version 5.0", lambda pe: (pe.OPTIONAL_HEADER.MajorOperatingSystemVersion,
                                   pe.OPTIONAL_HEADER.MinorOperatingSystemVersion), (5, 0)),
    ("subsystem version 5.0", lambda pe: (pe.OPTIONAL_HEADER.MajorSubsystemVersion,
                                          pe.OPTIONAL_HEADER.MinorSubsystemVersion), (5, 0)),
    ("NX compatible", dll_flag("IMAGE_DLLCHARACTERISTICS_NX_COMPAT"), True),
    ("terminal-server aware", dll_flag("IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"), True),
    # Our choice: the image opts into address-space layout randomisation.
    ("dynamic base", dll_flag("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"), True),
    ("preferred base", lambda pe: pe.OPTIONAL_HEADER.ImageBase, 0x400000),
    ("relocations for code and data", lambda pe: {".text", ".rdata"} <= sections_with_relocations(pe), True),
    ("stack 1 MiB / 4 KiB", lambda pe: (pe.OPTIONAL_HEADER.SizeOfStackReserve,
                                        pe.OPTIONAL_HEADER.SizeOfStackCommit), (0x100000, 0x1000)),
    ("heap 1 MiB / 4 KiB", lambda pe: (pe.OPTIONAL_HEADER.SizeOfHeapReserve,
                                       pe.OPTIONAL_HEADER.SizeOfHeapCommit), (0x100000, 0x1000)),
    ("entry point in the code", entry_section, ".text"),
    ("no delay-load directory", directory_size("IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"), 0),
]


@pytest.mark.parametrize("name,read,expected", SETTINGS, ids=[row[0] for row in SETTINGS])
def test_image_setting(image, name, read, expected):
    assert read(image) == expected


# --- Imports ----------------------------------------------------------------

IMPORT_TABLE = {
    "kernel32.dll": {
        "CreateFileW", "DeleteCriticalSection", "ExitProcess", "GetCommandLineW", "GetFileAttributesW",
        "GetFullPathNameW", "GetModuleFileNameW", "GetModuleHandleW", "GetProcAddress", "GetProcessHeap",
        "GetUserDefaultUILanguage", "HeapAlloc", "HeapFree", "InitializeCriticalSection", "LoadLibraryW",
        "SetStdHandle",
    },
    "user32.dll": {"MessageBoxExW"},
    "shell32.dll": {"CommandLineToArgvW"},
    "shlwapi.dll": {"PathAppendW", "PathRemoveFileSpecW", "StrCmpW"},
    "msi.dll": {"MsiLocateComponentW"},
}
# What the start-up needs beyond the table: the command line and show command
# for WinMain (ExitProcess and GetModuleHandleW are in the table already).
STARTUP_IMPORTS = {"GetCommandLineA", "GetStartupInfoA"}


def test_imports_are_the_table_and_the_startups_own(image):
    assert not hasattr(image, "DIRECTORY_ENTRY_DELAY_IMPORT")
    found = {}
    for module in image.DIRECTORY_ENTRY_IMPORT:
        name = module.dll.decode().lower()
        assert name not in found, f"{name} has two import descriptors"
        by_ordinal = [imp.ordinal for imp in module.imports if imp.import_by_ordinal or imp.name is None]
        assert by_ordinal == [], f"{name} imports by ordinal"
        found[name] = {imp.name.decode() for imp in module.imports}
    expected = dict(IMPORT_TABLE)
    expected["kernel32.dll"] = IMPORT_TABLE["kernel32.dll"] | STARTUP_IMPORTS
    assert found == expected


# --- Static initialisers -----------------------------------------------------

def test_lock_is_the_only_object_constructed_at_startup(image):
    """The linker's constructor list in the image, [-1, initialisers..., 0],
    holds one entry: the one that constructs LauncherLock."""
    symbols = {}
    for line in subprocess.check_output(["i686-w64-mingw32-nm", str(SHIPPED_LAUNCHER_EXE)], text=True).splitlines():
        fields = line.split()
        if len(fields) == 3:  # undefined symbols have no address
            symbols.setdefault(fields[2], int(fields[0], 16))
    base = image.OPTIONAL_HEADER.ImageBase
    rva = symbols["__CTOR_LIST__"] - base
    entries = []
    while True:
        (value,) = struct.unpack("<I", image.get_data(rva + 4 * len(entries), 4))
        entries.append(value)
        if value == 0:
            break
    names = {address: name for name, address in symbols.items()}
    assert entries[0] == 0xFFFFFFFF and len(entries) == 3, [hex(e) for e in entries]
    assert names.get(entries[1]) == "__GLOBAL__sub_I_LauncherLock"


# --- Resources --------------------------------------------------------------

RT_ICON, RT_GROUP_ICON, RT_MANIFEST = 3, 14, 24
ICONS = [(101, 128), (102, 48), (103, 32), (104, 16)]  # the group's order


def resource_table(pe):
    """(type, id, language) -> data, in the order of the resource directory."""
    table = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        assert kind.name is None, f"named resource type {kind.name}"
        for entry in kind.directory.entries:
            assert entry.name is None, f"named resource {entry.name} of type {kind.id}"
            for language in entry.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                table[(kind.id, entry.id, language.id)] = pe.get_data(rva, size)
    return table


@pytest.fixture(scope="module")
def resources(image):
    return resource_table(image)


def test_exactly_the_six_resources(resources):
    assert set(resources) == {
        (RT_GROUP_ICON, 100, 0),
        *((RT_ICON, icon_id, 0) for icon_id, _ in ICONS),
        (RT_MANIFEST, 1, 1033),
    }


def test_icon_group_names_the_four_images_in_order(resources):
    group = resources[(RT_GROUP_ICON, 100, 0)]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind, count) == (0, 1, len(ICONS))
    assert len(group) == 6 + 14 * count
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    assert [(width, height, colours, zero, planes, bits, icon_id) for
            width, height, colours, zero, planes, bits, _, icon_id in entries] == \
        [(size, size, 0, 0, 1, 32, icon_id) for icon_id, size in ICONS]
    for (*_, size_in_group, icon_id) in entries:
        assert size_in_group == len(resources[(RT_ICON, icon_id, 0)]), f"icon {icon_id}"


def decode_icon(data, size):
    """The header fields, the pixels (b, g, r, a) top-down and the mask bits top-down."""
    header = struct.unpack_from("<IiiHHIIiiII", data)
    mask_stride = (size + 31) // 32 * 4
    pixels_at, mask_at = 40, 40 + size * size * 4
    rows = [[tuple(data[pixels_at + (y * size + x) * 4:][:4]) for x in range(size)] for y in range(size)]
    mask = [[bool(data[mask_at + y * mask_stride + x // 8] & (0x80 >> (x % 8))) for x in range(size)]
            for y in range(size)]
    return header, rows[::-1], mask[::-1], 40 + size * size * 4 + mask_stride * size


@pytest.mark.parametrize("icon_id,size", ICONS, ids=[f"{s}px" for _, s in ICONS])
def test_icon_image_is_a_32_bit_bitmap_with_alpha_and_mask(resources, icon_id, size):
    data = resources[(RT_ICON, icon_id, 0)]
    header, pixels, mask, expected_length = decode_icon(data, size)
    bi_size, width, height, planes, bits, compression, *_ = header
    assert (bi_size, width, height, planes, bits, compression) == (40, size, 2 * size, 1, 32, 0)
    assert len(data) == expected_length

    alphas = [p[3] for row in pixels for p in row]
    assert 0 in alphas and 255 in alphas, "no alpha channel in use"
    assert any(0 < a < 255 for a in alphas), "edges not smoothed by alpha"
    # The mask agrees with the alpha channel: set exactly where nothing shows.
    wrong = [(x, y) for y in range(size) for x in range(size) if mask[y][x] != (pixels[y][x][3] == 0)]
    assert wrong == []
    # A picture, not a blank: most of it opaque, in several distinct colours.
    opaque = {p[:3] for row in pixels for p in row if p[3] == 255}
    assert sum(a == 255 for a in alphas) > size * size // 2
    assert len(opaque) >= 3


def test_icon_is_what_the_generator_draws(resources, tmp_path):
    """The build embeds the generator's current output, byte for byte, and the
    generator gives the same bytes every time."""
    subprocess.run(["/usr/bin/python3", str(ROOT / "launcher" / "resources" / "make_icon.py"), str(tmp_path)],
                   check=True)
    assert (tmp_path / "group100.bin").read_bytes() == resources[(RT_GROUP_ICON, 100, 0)]
    for icon_id, _ in ICONS:
        assert (tmp_path / f"icon{icon_id}.bin").read_bytes() == resources[(RT_ICON, icon_id, 0)], icon_id


ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
VISTA = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"

MANIFEST = (ASM_V1 + "assembly", {"manifestVersion": "1.0"}, [
    (ASM_V3 + "trustInfo", {}, [
        (ASM_V3 + "security", {}, [
            (ASM_V3 + "requestedPrivileges", {}, [
                (ASM_V3 + "requestedExecutionLevel", {"level": "asInvoker", "uiAccess": "false"}, []),
            ]),
        ]),
    ]),
    (COMPATIBILITY + "compatibility", {}, [
        (COMPATIBILITY + "application", {}, [
            (COMPATIBILITY + "supportedOS", {"Id": VISTA}, []),
            (COMPATIBILITY + "supportedOS", {"Id": WINDOWS_7}, []),
        ]),
    ]),
])


def element_shape(element):
    """(namespaced tag, attributes, children); text other than layout is an error."""
    for where, text in (("text", element.text), ("tail", element.tail)):
        assert (text or "").strip() == "", f"{where} {text!r} at {element.tag}"
    return element.tag, dict(element.attrib), [element_shape(child) for child in element]


def test_manifest_holds_exactly_the_listed_elements(resources):
    root = ET.fromstring(resources[(RT_MANIFEST, 1, 1033)])
    assert element_shape(root) == MANIFEST


# --- Start-up under Wine ----------------------------------------------------

def probe_record(trace):
    """The probe's own lines of the record by kind ("lock", "exit_handlers",
    "WinMain"), each a dict of its fields; the command line runs to the end."""
    record = {}
    for line in trace:
        if line.startswith("Probe "):
            _, kind, rest = line.split(" ", 2)
            head, found, command_line = rest.partition("command_line=")
            record[kind] = dict(item.split("=", 1) for item in head.split())
            if found:
                record[kind]["command_line"] = command_line
    return record


@pytest.fixture(scope="module")
def probes(wine, tmp_path_factory):
    """The probe in a folder without blanks and in one with them."""
    root = tmp_path_factory.mktemp("probes")
    return {"plain": place_launcher(wine, root / "plain", "Probe.exe", "startup_probe"),
            "blank": place_launcher(wine, root / "with blank", "Probe.exe", "startup_probe")}


COMMAND_LINES = [
    # (image, command line with {exe} for the image's path, what WinMain gets)
    ("quoted name", "blank", '"{exe}" alpha beta', "alpha beta"),
    ("quoted name alone", "blank", '"{exe}"', ""),
    ("blanks after the name skipped, others kept", "blank", '"{exe}"  \t  spaced   out  ', "spaced   out  "),
    ("quoted name ends at its quote", "blank", '"{exe}"glued on', "glued on"),
    ("unquoted name", "plain", '{exe} x "y z"', 'x "y z"'),
    ("unquoted name alone", "plain", "{exe}", ""),
    ("unquoted name, tab", "plain", "{exe}\tnext", "next"),
]


@pytest.mark.parametrize("image,command_line,expected", [row[1:] for row in COMMAND_LINES],
                         ids=[row[0] for row in COMMAND_LINES])
def test_winmain_gets_the_command_line_after_the_program_name(wine, probes, image, command_line, expected):
    line = command_line.format(exe=windows_path(probes[image]))
    r = launch(wine, command_line=line, env={"STARTUP_PROBE_RETURN": "0"})
    assert r.exit_code == 0, r
    winmain = probe_record(r.trace)["WinMain"]
    assert winmain["command_line"] == expected
    assert (winmain["instance"], winmain["previous"], winmain["show"]) == \
        (winmain["module"], "0x00000000", str(SW_SHOWDEFAULT))


@pytest.mark.parametrize("show_args,expected", [
    pytest.param([], SW_SHOWDEFAULT, id="none given: SW_SHOWDEFAULT"),
    pytest.param(["show=0"], 0, id="SW_HIDE"),
    pytest.param(["show=7"], 7, id="SW_SHOWMINNOACTIVE"),
])
def test_winmain_gets_the_show_command_of_the_startup_information(wine, probes, show_args, expected):
    r = launch(wine, probes["plain"], options=show_args, env={"STARTUP_PROBE_RETURN": "0"})
    assert r.exit_code == 0, r
    assert probe_record(r.trace)["WinMain"]["show"] == str(expected)


def assert_lock_ready(record):
    """Initialised (a free section counts -1 and can be taken) and owned by no thread."""
    lock = record["lock"]
    assert (lock["lock_count"], lock["recursion_count"], lock["owning_thread"], lock["try_enter"]) == \
        ("-1", "0", "0x00000000", "1"), lock


MISSING_STDIO = r"Z:\nonexistent-folder\below\stdio.txt"

ROADS = [
    # (name, runtime placed, arguments, console mode, exit code)
    ("entry result", "sample", [], 0, 0x2A),
    ("runtime missing", None, [], 0, 3),
    ("runtime without entry", "no_entry", [], 0, 4),
    ("console set-up fails", "sample", ["-stdio", MISSING_STDIO], 1, 5),
]


@pytest.mark.parametrize("fill", [pytest.param(False, id="registered"), pytest.param(True, id="registration failed")])
@pytest.mark.parametrize("runtime,args,console,exit_code", [row[1:] for row in ROADS], ids=[row[0] for row in ROADS])
def test_every_road_ends_without_deleting_the_lock(wine, tmp_path, runtime, args, console, exit_code, fill):
    exe = place_launcher(wine, tmp_path / "app", "Probe.exe", "startup_probe")
    if runtime:
        place_runtime(wine, exe.parent, runtime)
    env = {"SAMPLE_RUNTIME_RESULT": str(exit_code)}
    if fill:
        env["STARTUP_PROBE_FILL"] = "1"
    # Roads 3 and 4 show the failure box: with no display, Wine fails it at once.
    r = launch(wine, exe, args=args, env=env, console=console)
    record = probe_record(r.trace)

    assert r.exit_code == exit_code, r
    assert_lock_ready(record)
    if fill:
        # The list was full before the lock's turn, so its registration failed;
        # start-up went on into WinMain all the same.
        assert int(record["exit_handlers"]["filled"]) > 0 and record["exit_handlers"]["probe_registered"] == "0"
    assert (r.report is not None) == (exit_code == 0x2A)
    if r.report:
        assert r.report["executable_argument"] == record["WinMain"]["instance"]
    assert r.calls("DeleteCriticalSection") == []
    assert r.trace[-1] == f"ExitProcess {exit_code}"


def test_orderly_exit_runs_the_handlers_in_reverse_and_deletes_the_lock_once(wine, probes):
    r = launch(wine, probes["plain"], env={"STARTUP_PROBE_RETURN": "0x12345678"})
    code, trace = r.exit_code, r.trace
    section = probe_record(trace)["lock"]["section"]
    assert code == 0x12345678
    assert_lock_ready(probe_record(trace))
    after_winmain = [line for line in trace if not line.startswith("Probe ")]
    # The probe's handler was registered in WinMain, after the lock's: it runs first.
    assert after_winmain[:2] == ["ExitHandler probe", f"DeleteCriticalSection {section}"]
    assert [line for line in trace if line.startswith("DeleteCriticalSection")] == \
        [f"DeleteCriticalSection {section}"]
    assert trace[-1] == "ExitProcess 305419896"


def test_lock_left_out_of_orderly_exit_when_its_registration_failed(wine, probes):
    r = launch(wine, probes["plain"], env={"STARTUP_PROBE_RETURN": "9", "STARTUP_PROBE_FILL": "1"})
    code, trace = r.exit_code, r.trace
    record = probe_record(trace)
    assert code == 9
    assert_lock_ready(record)
    filled = int(record["exit_handlers"]["filled"])
    assert filled > 0 and record["exit_handlers"]["probe_registered"] == "0"
    assert trace.count("ExitHandler filler") == filled
    assert not any(line.startswith("DeleteCriticalSection") for line in trace)
    assert trace[-1] == "ExitProcess 9"


# --- The shipped image's own calls (Wine's relay trace) ----------------------

@pytest.mark.parametrize("runtime,exit_code", [
    pytest.param("sample", 0x2A, id="entry result"),
    pytest.param(None, 3, id="runtime missing"),
    pytest.param("no_entry", 4, id="runtime without entry"),
])
def test_shipped_image_initialises_the_lock_first_and_never_deletes_it(wine, tmp_path, runtime, exit_code):
    exe = place_launcher(wine, tmp_path / "app")
    if runtime:
        place_runtime(wine, exe.parent, runtime)
    code, relayed = wine.relay_calls(exe, {"SAMPLE_RUNTIME_REPORT": windows_path(tmp_path / "report.txt"),
                                            "SAMPLE_RUNTIME_RESULT": str(exit_code)})
    assert code == exit_code
    # The launcher's thread: the one that looks up SetDllDirectoryA (every road does, first).
    thread = next(c.thread for c in relayed if c.function == "GetProcAddress" and '"SetDllDirectoryA"' in c.arguments)
    calls = [c.function for c in relayed if c.thread == thread]
    # Wine forwards kernel32's critical-section functions to ntdll, and its
    # relay trace names them there.
    lock_calls = [c for c in calls if re.fullmatch(r"(Rtl)?(Initialize|Delete)CriticalSection", c)]
    assert lock_calls == ["RtlInitializeCriticalSection"]
    assert calls.index("RtlInitializeCriticalSection") < calls.index("GetCommandLineA") < \
        calls.index("GetStartupInfoA") < calls.index("GetProcAddress")
    assert calls[-1] == "ExitProcess"


# --- Started from a console window --------------------------------------------

def test_started_from_a_console_window_it_makes_no_console_and_launches(display_wine, tmp_path):
    exe = place_launcher(display_wine, tmp_path / "app")
    place_runtime(display_wine, exe.parent)
    r = launch(display_wine, exe, options=["console"], env={"SAMPLE_RUNTIME_RESULT": "0x2A"})
    code, out, report = r.exit_code, r.stdout, r.report
    parent_window = re.search(r"parent_console_window=(0x[0-9a-f]{8,16})", out)
    assert parent_window and int(parent_window[1], 16) != 0, out
    assert code == 0x2A and report is not None, out
    # Windows gives a GUI process no console; Wine hands it the parent's. Either
    # way the process has no console of its own.
    assert report["console_window_handle"] in ("0x00000000", parent_window[1])
