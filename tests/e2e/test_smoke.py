from conftest import *
def test_smoke(wine, tmp_path):
    exe = place_launcher(tmp_path / "A" / "B")
    place_runtime(exe.parent)
    r = launch(wine, exe, env={"SAMPLE_RUNTIME_RESULT": "0xFFFFFFFF"})
    assert r.exit_code == 0xFFFFFFFF, r
    assert r.report["executable_argument"] == r.report["executable_module"]
    t = place_launcher(tmp_path / "C", image=TEST_LAUNCHER_EXE)
    r = launch(wine, t, args=["-runtime", "D"], flags=0)
    assert r.exit_code == 3, r
    print("\n".join(r.trace))
    assert not r.calls("GetFileAttributesW")
