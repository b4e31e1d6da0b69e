"""The launch from start to exit: the shipped launcher in real folders under
Wine; the search frame through the test launcher and the fault seam's record;
the DLL-search hardening in Wine's relay trace of the shipped image; and the
failure message box for real, on an X display."""

import re
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import (RUNTIME_NOT_FOUND, RUNTIME_RELATIVE, RUNTIME_UNUSABLE, SEARCH_BESIDE_EXECUTABLE,
                      SEARCH_SDK_ONE_LEVEL_UP, image_path, launch, place_launcher, place_runtime, windows_path)

DEV_KIT_RELATIVE = Path("runtimeSDK") / RUNTIME_RELATIVE
LIBRARY_SUFFIX = "\\" + str(RUNTIME_RELATIVE).replace("/", "\\")


def candidate_beside(exe: Path) -> str:
    # The folder keeps its trailing backslash and the suffix brings its own.
    return windows_path(exe.parent) + "\\" + LIBRARY_SUFFIX


# --- The shipped launcher -------------------------------------------------------

@pytest.mark.parametrize("result", [0, 3, 4, 5, 0x100, 0x80000000, 0xFFFFFFFF],
                         ids=lambda r: f"{r:#x}")
def test_entry_result_is_the_exit_code_in_all_32_bits(wine, tmp_path, result):
    exe = place_launcher(wine, tmp_path / "A" / "B")
    place_runtime(wine, exe.parent)
    r = launch(wine, exe, env={"SAMPLE_RUNTIME_RESULT": hex(result)})
    assert r.report is not None, r
    assert r.exit_code == result, r


@pytest.mark.parametrize("kind, expected", [
    ("missing", RUNTIME_NOT_FOUND),
    ("folder", RUNTIME_UNUSABLE),         # a folder named Brennix Ovra.dll counts as present
    ("not_a_library", RUNTIME_UNUSABLE),  # a text file in the library's place
    ("no_entry", RUNTIME_UNUSABLE),       # a library without the entry
])
def test_runtime_missing_or_unusable(wine, tmp_path, kind, expected):
    exe = place_launcher(wine, tmp_path / "A" / "B")
    if kind != "missing":
        place_runtime(wine, exe.parent, kind)
    # A runtime in a neighbouring folder is not the launcher's.
    place_runtime(wine, tmp_path / "A" / "other")
    r = launch(wine, exe)
    assert (r.exit_code, r.report) == (expected, None), r


def test_entry_gets_the_executable_and_runtime_handles(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "A" / "B")
    place_runtime(wine, exe.parent)
    r = launch(wine, exe)
    assert r.exit_code == 0, r
    report = r.report
    # GetModuleHandleW(null) in the process is the instance handle WinMain got;
    # the runtime's DllMain instance is what LoadLibraryW returned.
    assert report["executable_argument"] == report["executable_module"], report
    assert report["runtime_argument"] == report["runtime_module"], report
    assert report["executable_argument"] != report["runtime_argument"], report
    assert report["runtime_path"].lower() == windows_path(exe.parent / RUNTIME_RELATIVE).lower(), report


@pytest.mark.parametrize("args, beside", [
    pytest.param(["-runtime", "{D}"], False, id="runtime-only-in-D"),
    pytest.param(["-runtime", "{D}"], True, id="runtime-beside-and-in-D"),
    pytest.param(["-stdio", "{F}"], True, id="stdio"),
    pytest.param(["-stdio", "{F}", "-runtime", "{D}"], False, id="stdio-runtime"),
    pytest.param(["-stdio", "{F}", "-runtime", "{D}"], True, id="stdio-runtime-beside"),
])
def test_command_line_options_change_nothing(wine, tmp_path, args, beside):
    exe = place_launcher(wine, tmp_path / "App")
    folder = tmp_path / "D"
    place_runtime(wine, folder)
    stdio_file = tmp_path / "F.txt"
    if beside:
        place_runtime(wine, exe.parent)
    values = {"{D}": windows_path(folder), "{F}": windows_path(stdio_file)}
    r = launch(wine, exe, args=[values.get(a, a) for a in args])
    if beside:
        assert r.exit_code == 0, r
        assert r.report["runtime_path"].lower() == windows_path(exe.parent / RUNTIME_RELATIVE).lower(), r
    else:
        assert (r.exit_code, r.report) == (RUNTIME_NOT_FOUND, None), r
    assert not stdio_file.exists()


# --- The search frame, through the test launcher and the seam's record -----------

def names(trace, wanted=("HeapAlloc", "HeapFree", "GetModuleFileNameW", "GetFileAttributesW",
                         "LoadLibraryW", "GetProcAddress", "MessageBoxExW", "ExitProcess")):
    """The trace reduced to the search's calls, with the kernel32 lookups of
    the optional functions left out."""
    out = []
    for line in trace:
        name = line.split(" ", 1)[0]
        if name not in wanted or (name == "GetProcAddress" and "TenvoltWinMain" not in line):
            continue
        out.append(name)
    return out


def call_value(line):
    """What a traced call returned: the text after the last "-> "."""
    return line.rsplit("-> ", 1)[1]


def test_no_flags_touch_no_file(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "A", image="test_launcher")
    place_runtime(wine, exe.parent)
    r = launch(wine, exe, flags=0)
    assert r.exit_code == RUNTIME_NOT_FOUND, r
    assert names(r.trace) == ["MessageBoxExW", "ExitProcess"], r.trace


@pytest.mark.parametrize("kind, expected, steps", [
    ("sample", 0, ["LoadLibraryW", "HeapFree", "GetProcAddress", "ExitProcess"]),
    ("no_entry", RUNTIME_UNUSABLE, ["LoadLibraryW", "HeapFree", "GetProcAddress", "MessageBoxExW", "ExitProcess"]),
    # A failed load ends the search at once: no entry is looked up.
    ("folder", RUNTIME_UNUSABLE, ["LoadLibraryW", "MessageBoxExW", "ExitProcess"]),
    ("not_a_library", RUNTIME_UNUSABLE, ["LoadLibraryW", "MessageBoxExW", "ExitProcess"]),
])
def test_load_step_frees_the_candidate_between_load_and_lookup(wine, tmp_path, kind, expected, steps):
    exe = place_launcher(wine, tmp_path / "A" / "B", image="test_launcher")
    place_runtime(wine, exe.parent, kind)
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE)
    assert r.exit_code == expected, r
    assert names(r.trace) == ["HeapAlloc", "GetModuleFileNameW", "GetFileAttributesW", *steps], r.trace

    candidate = candidate_beside(exe)
    assert r.calls("GetFileAttributesW")[0].startswith(f'GetFileAttributesW "{candidate}" '), r.trace
    load, = r.calls("LoadLibraryW")
    assert load.startswith(f'LoadLibraryW "{candidate}" '), r.trace
    if "HeapFree" in steps:
        buffer = call_value(r.calls("HeapAlloc")[0])
        assert r.calls("HeapFree") == [f"HeapFree {buffer}"], r.trace
        entry, = [line for line in r.calls("GetProcAddress") if "TenvoltWinMain" in line]
        assert entry.startswith(f"GetProcAddress {call_value(load)} TenvoltWinMain "), r.trace
    else:
        assert call_value(load) == "0x00000000", r.trace


def test_missing_candidate_is_freed_and_not_loaded(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "A", image="test_launcher")
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE)
    assert r.exit_code == RUNTIME_NOT_FOUND, r
    assert names(r.trace) == ["HeapAlloc", "GetModuleFileNameW", "GetFileAttributesW", "HeapFree",
                              "MessageBoxExW", "ExitProcess"], r.trace
    assert call_value(r.calls("GetFileAttributesW")[0]) == "0xffffffff", r.trace
    assert r.calls("HeapFree") == [f"HeapFree {call_value(r.calls('HeapAlloc')[0])}"], r.trace
    # No owner, OK with the warning icon (MB_ICONEXCLAMATION, 0x30), and
    # language 0, so that the button's caption is the system's own.
    box, = r.calls("MessageBoxExW")
    assert box.startswith('MessageBoxExW owner=0x00000000 caption="Brennix Ovra" style=0x00000030 language=0 '), box


def test_unloadable_library_beside_ends_the_search(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "kit" / "bin", image="test_launcher")
    place_runtime(wine, exe.parent, "not_a_library")
    # A good runtime where the development-kit strategy would find it.
    place_runtime(wine, tmp_path / "kit", relative=DEV_KIT_RELATIVE)
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE | SEARCH_SDK_ONE_LEVEL_UP)
    assert (r.exit_code, r.report) == (RUNTIME_UNUSABLE, None), r
    assert len(r.calls("GetFileAttributesW")) == 1, r.trace
    assert not [line for line in r.trace if "runtimeSDK" in line], r.trace


def nested_folder(base: Path, windows_length: int, file_name="App.exe") -> Path:
    """A folder below base in which file_name has a Windows path (Z:...) of
    exactly windows_length characters."""
    folder = base
    needed = windows_length - len(windows_path(base / file_name))
    assert needed >= 2
    while needed > 0:
        # A folder of n characters adds n + 1 with its backslash.
        name = min(needed - 1, 100)
        if needed - (name + 1) == 1:
            name -= 1  # a lone character left over couldn't make a folder
        folder = folder / ("d" * name)
        needed -= name + 1
    assert len(windows_path(folder / file_name)) == windows_length
    return folder


@pytest.mark.parametrize("length, via_spawn", [
    # The executable's path fits, the library's path beside it doesn't.
    (240, True),
    # The executable's path itself fills GetModuleFileNameW's buffer. Wine's
    # CreateProcessW refuses image paths past 260 characters, so wine starts it
    # from Linux and only the low 8 bits of the exit code are seen.
    (300, False),
])
def test_path_that_cannot_be_composed_ends_the_search(wine, tmp_path, length, via_spawn):
    kit = tmp_path / "kit"
    folder = nested_folder(kit / "b", length)
    exe = place_launcher(wine, folder, image="test_launcher")
    place_runtime(wine, folder.parent, relative=DEV_KIT_RELATIVE)
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE | SEARCH_SDK_ONE_LEVEL_UP, via_spawn=via_spawn)
    assert (r.exit_code, r.report) == (RUNTIME_UNUSABLE, None), r
    # One composition only: the development-kit strategy never ran.
    assert names(r.trace) == ["HeapAlloc", "GetModuleFileNameW", "MessageBoxExW", "ExitProcess"], r.trace
    assert call_value(r.calls("GetModuleFileNameW")[0]) == str(min(length, 261)), r.trace


@pytest.mark.parametrize("faults, steps", [
    ("GetModuleFileNameW=fail", ["HeapAlloc", "GetModuleFileNameW"]),
    ("GetModuleFileNameW=fill", ["HeapAlloc", "GetModuleFileNameW"]),
    # No buffer for the candidate: the module path is never written through null.
    ("HeapAlloc.fail=1", ["HeapAlloc"]),
])
def test_platform_faults_of_the_path_make_the_runtime_unusable(wine, tmp_path, faults, steps):
    exe = place_launcher(wine, tmp_path / "A", image="test_launcher")
    place_runtime(wine, exe.parent)
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE, faults=faults)
    # Through spawn.exe: an access violation would show as 0xc0000005.
    assert (r.exit_code, r.report) == (RUNTIME_UNUSABLE, None), r
    assert names(r.trace) == [*steps, "MessageBoxExW", "ExitProcess"], r.trace


@pytest.mark.parametrize("kind, expected", [
    ("sample", 7), (None, RUNTIME_NOT_FOUND), ("no_entry", RUNTIME_UNUSABLE)])
def test_launch_goes_on_without_set_dll_directory(wine, tmp_path, kind, expected):
    exe = place_launcher(wine, tmp_path / "A", image="test_launcher")
    if kind:
        place_runtime(wine, exe.parent, kind)
    env = {"SAMPLE_RUNTIME_RESULT": "7"}
    r = launch(wine, exe, flags=SEARCH_BESIDE_EXECUTABLE, faults="GetProcAddress.hide=SetDllDirectoryA", env=env)
    assert r.exit_code == expected, r
    lookup, = [line for line in r.calls("GetProcAddress") if " SetDllDirectoryA " in line]
    assert lookup.endswith("-> null"), r.trace
    assert not r.calls("SetDllDirectoryA"), r.trace
    assert r.calls("GetFileAttributesW"), r.trace


# --- DLL-search hardening on the shipped image ------------------------------------

def test_current_folder_leaves_the_dll_search_before_any_load(wine, tmp_path):
    exe = place_launcher(wine, tmp_path / "A")
    place_runtime(wine, exe.parent)
    code, calls = wine.relay_calls(exe, {"SAMPLE_RUNTIME_REPORT": windows_path(tmp_path / "report.txt")})
    assert code == 0
    library = LIBRARY_SUFFIX.replace("\\", "\\\\")
    threads = {c.thread for c in calls if c.function == "LoadLibraryW" and c.arguments.endswith(library + '"')}
    assert len(threads) == 1, "no load of the runtime from the launcher image in the relay trace"
    calls = [c for c in calls if c.thread in threads]
    order = [c.function for c in calls]

    kernel32 = next(c for c in calls if c.function == "GetModuleHandleW" and c.arguments.endswith('L"kernel32.dll"'))
    lookup = next(i for i, c in enumerate(calls) if c.function == "GetProcAddress" and '"SetDllDirectoryA"' in c.arguments)
    address = wine.arch.relay_address
    assert re.fullmatch(rf'{kernel32.returned},{address} "SetDllDirectoryA"', calls[lookup].arguments), \
        calls[lookup]
    assert int(calls[lookup].returned, 16) != 0
    hardening = order.index("SetDllDirectoryA")
    # The empty text, not a null pointer (which relay would print as 00000000).
    assert re.fullmatch(rf'{address} ""', calls[hardening].arguments), calls[hardening]
    first_file_access = min(i for i, name in enumerate(order) if name in ("GetFileAttributesW", "LoadLibraryW"))
    assert lookup < hardening < first_file_access, order
    assert calls[first_file_access].arguments.endswith(library + '"'), calls[first_file_access]
    # Wine 8 answers SetDllDirectoryA("") with TRUE but keeps the current folder
    # in the search order (Windows removes it), so a library planted in the
    # current folder would still be found under Wine: the proof here is the
    # call and its place, not the planted library.


# --- The failure message box, on a real display -----------------------------------

# Stands for the build's DOWNLOAD_ADDRESS in the texts below.
ADDRESS = "<download address>"


def download_address(arch):
    return next(line.split("=", 1)[1] for line in (arch.build / "CMakeCache.txt").read_text().splitlines()
                if line.startswith("DOWNLOAD_ADDRESS:"))

ENGLISH = ("This application requires a version of Brennix Ovra which cannot be found.\n"
           "Please download the latest version of the runtime from\n"
           f"{ADDRESS},\n"
           "or contact the application author for an updated version.")
MESSAGES = {
    "de_DE": ("Für diese Anwendung ist eine Version von Brennix Ovra erforderlich, die nicht gefunden wurde.\n"
              "Laden Sie die neueste Version der Laufzeitumgebung herunter:\n"
              f"{ADDRESS}_de\n"
              "oder wenden Sie sich an den Autor der Anwendung, um eine aktualisierte Version zu erhalten."),
    "en_US": ENGLISH,
    # Traditional Chinese, Taiwan: its own row, the address without a suffix,
    # and a blank after the last full stop.
    "zh_TW": ("找不到此應用程式所需的 Brennix Ovra 版本。\n"
              f"請從 {ADDRESS}\n"
              "下載最新版本的執行階段，\n"
              "或聯絡應用程式編寫者以取得更新版本。 "),
    # Hong Kong shares only the primary language: the Simplified Chinese row.
    "zh_HK": ("无法找到此应用程序所需的 Brennix Ovra 版本。\n"
              f"请从 {ADDRESS}_cn\n"
              "下载该运行时的最新版本，\n"
              "或与应用程序作者联系，索取更新版本。"),
    # Portugal gets the Brazilian row.
    "pt_PT": ("Este aplicativo requer uma versão do Brennix Ovra que não pode ser encontrada.\n"
              "Baixe a versão mais recente do tempo de execução em\n"
              f"{ADDRESS}_br\n"
              "ou entre em contato com o autor do aplicativo para obter uma versão atualizada."),
    # Greek has no row: the English fallback.
    "el_GR": ENGLISH,
}


def launch_and_read_box(wine, exe, lang):
    """Starts exe with the given UI language while boxreader waits for its
    message box, reads it and presses OK; returns the launch and the box."""
    # Wine takes the UI language from the Unix locale variables.
    env = {"LANG": f"{lang}.UTF-8", "LC_ALL": f"{lang}.UTF-8"}
    with tempfile.TemporaryFile() as out:
        reader = subprocess.Popen(wine.command(image_path(wine, "boxreader"), "30000"), env=wine.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        try:
            result = launch(wine, exe, env=env, timeout=60)
            reader.wait(timeout=40)
        finally:
            if reader.poll() is None:
                reader.kill()
                reader.wait()
        out.seek(0)
        box = {}
        for line in out.read().decode("utf-8").splitlines():
            key, _, value = line.partition("=")
            box[key] = value
    if "text" in box:
        box["text"] = re.sub(r"\\(.)", lambda m: "\n" if m[1] == "n" else "\r" if m[1] == "r" else m[1], box["text"])
    return result, box


def check_box(box, lang, arch):
    assert box.get("caption") == "Brennix Ovra", box
    assert (box.get("class"), box.get("owner")) == ("#32770", "none"), box
    assert box.get("text") == MESSAGES[lang].replace(ADDRESS, download_address(arch)), box
    # One button, OK, with a caption in the system's own language.
    assert (box.get("buttons"), box.get("button_id")) == ("1", "1"), box
    assert box.get("button"), box
    assert box.get("icon") == "warning", box
    assert box.get("dismissed") == "1", box


@pytest.mark.parametrize("lang", list(MESSAGES))
def test_missing_runtime_box_speaks_the_ui_language(display_wine, tmp_path, lang):
    exe = place_launcher(display_wine, tmp_path / "A")
    result, box = launch_and_read_box(display_wine, exe, lang)
    check_box(box, lang, display_wine.arch)
    assert result.exit_code == RUNTIME_NOT_FOUND, result


def test_unusable_runtime_box_has_the_same_text(display_wine, tmp_path):
    exe = place_launcher(display_wine, tmp_path / "A")
    place_runtime(display_wine, exe.parent, "no_entry")
    result, box = launch_and_read_box(display_wine, exe, "de_DE")
    check_box(box, "de_DE", display_wine.arch)
    assert result.exit_code == RUNTIME_UNUSABLE, result
