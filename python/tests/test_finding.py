"""Finding the shared library and the simulator: the three places, and a clear error naming
them when none has it."""
import os

import pytest

import vexolib
from vexolib import capi, sim
from conftest import clean_env, run_python


def test_import_needs_no_library_and_a_missing_one_is_named_at_first_use():
    code = ("import vexolib\n"
            "try:\n"
            "    vexolib.Network('/dev/null')\n"
            "except vexolib.LibraryNotFoundError as e:\n"
            "    print('ERROR', e)\n")
    r = run_python(code, clean_env())
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("ERROR ")
    for place in ("next to the package", "VEXOLIB_PATH", "library path"):
        assert place in r.stdout


@pytest.mark.parametrize("value, words", [
    ("/nonexistent/libvexolib.so", "names no file or directory"),
    ("/", "a directory without libvexolib.so"),
])
def test_a_wrong_library_path_is_reported(monkeypatch, value, words):
    monkeypatch.setenv("VEXOLIB_PATH", value)
    with pytest.raises(vexolib.LibraryNotFoundError, match=words):
        capi.find_library()


def test_the_library_path_may_name_the_file_or_its_directory(monkeypatch):
    found = capi.library().path
    monkeypatch.setenv("VEXOLIB_PATH", os.path.dirname(found))
    assert os.path.samefile(capi.find_library(), found)
    monkeypatch.setenv("VEXOLIB_PATH", found)
    assert capi.find_library() == found
    assert capi.load(found) is capi.load(os.path.dirname(found))


def test_a_file_that_is_not_the_library_is_refused(tmp_path):
    bogus = tmp_path / "libvexolib.so"
    bogus.write_bytes(b"not a shared object")
    with pytest.raises(vexolib.LibraryNotFoundError, match="cannot load"):
        capi.load(str(bogus))


def test_a_missing_simulator_is_named_with_the_three_places(monkeypatch):
    monkeypatch.delenv("VEXO_SIM_PATH", raising=False)
    monkeypatch.setenv("PATH", "/nonexistent")
    with pytest.raises(vexolib.LibraryNotFoundError) as e:
        sim.find_simulator()
    for place in ("next to the package", "VEXO_SIM_PATH", "PATH"):
        assert place in str(e.value)
    monkeypatch.setenv("VEXO_SIM_PATH", "/nonexistent")
    with pytest.raises(vexolib.LibraryNotFoundError, match="names no runnable vexo-sim"):
        sim.find_simulator()


def test_a_library_built_into_the_package_comes_first(monkeypatch, tmp_path):
    built_in = tmp_path / "libvexolib.so.0"
    built_in.symlink_to(os.path.realpath(capi.library().path))
    monkeypatch.setattr(capi, "_PACKAGE_DIR", str(tmp_path))
    monkeypatch.setenv("VEXOLIB_PATH", "/nonexistent/libvexolib.so")
    assert capi.find_library() == str(built_in)
