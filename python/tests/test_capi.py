"""The thin layer: its prototypes and constants against the header, and the checks that keep
a wrong type or a short buffer from reaching the library."""
import array
import ctypes
import re
import shutil
import subprocess

import pytest

from vexolib import capi

# C spellings of the header and the ctypes type each must travel as.
C_TYPES = {
    "int": ctypes.c_int,
    "int32_t": ctypes.c_int32,
    "int64_t": ctypes.c_int64,
    "uint32_t": ctypes.c_uint32,
    "int16_t": ctypes.c_int16,
    "uint16_t": ctypes.c_uint16,
    "uint8_t": ctypes.c_uint8,
    "SioHandle": ctypes.c_ssize_t,  # intptr_t
    "float": ctypes.c_float,
    "double": ctypes.c_double,
    "const char*": ctypes.c_char_p,
    "const void*": ctypes.c_void_p,
    "void*": ctypes.c_void_p,
    "const uint8_t*": ctypes.POINTER(ctypes.c_uint8),
    "const int32_t*": ctypes.POINTER(ctypes.c_int32),
    "int16_t*": ctypes.POINTER(ctypes.c_int16),
    "int32_t*": ctypes.POINTER(ctypes.c_int32),
    "double*": ctypes.POINTER(ctypes.c_double),
    "uint8_t*": ctypes.POINTER(ctypes.c_uint8),
}


def _norm(t: str) -> str:
    return re.sub(r"\s*\*\s*", "*", re.sub(r"\s+", " ", t.strip()))


def parse_declarations(text: str) -> dict:
    """name -> (result type, [(argument type, argument name)]) of every VEXO_API function."""
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    decls = {}
    for ret, args in re.findall(r"VEXO_API\s+([^;(]*?)\s*\(([^)]*)\)\s*;", text):
        m = re.match(r"(.*?)(\w+)$", _norm(ret))
        params = []
        for a in args.split(","):
            a = _norm(a)
            if a in ("", "void"):
                continue
            pm = re.match(r"(.*?)(\w+)$", a)
            params.append((_norm(pm.group(1)), pm.group(2)))
        decls[m.group(2)] = (_norm(m.group(1)), params)
    return decls


def parse_constants(text: str) -> dict:
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    consts = {}
    for body in re.findall(r"enum\s*\{(.*?)\}", text, flags=re.S):
        for name, value in re.findall(r"(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)", body):
            consts[name] = int(value, 0)
    for name, value in re.findall(r"#define\s+(\w+)\s+([0-9.]+)f?\s*$", text, flags=re.M):
        consts[name] = float(value)
    m = re.search(r"#define\s+SIO_INVALID_HANDLE\s+\(\(SioHandle\)(-?\d+)\)", text)
    consts["SIO_INVALID_HANDLE"] = int(m.group(1))
    return consts


def test_the_table_holds_every_function_of_the_header_with_its_exact_prototype(header_text):
    decls = parse_declarations(header_text)
    assert len(decls) > 100  # the parse found the API, not a fragment of it
    assert sorted(decls) == sorted(capi.PROTOTYPES)
    for name, (ret, params) in decls.items():
        p = capi.PROTOTYPES[name]
        assert (None if p.result is None else p.result.c_name.replace(" ", "")) == \
            (None if ret == "void" else ret.replace(" ", "")), name
        assert [(k.c_name.replace(" ", ""), n) for k, n in p.args] == \
            [(t.replace(" ", ""), n) for t, n in params], name


def test_every_function_is_bound_with_the_ctypes_of_its_c_types(header_text):
    lib = capi.library()
    for name, (ret, params) in parse_declarations(header_text).items():
        cfunc = lib.functions[name].cfunc
        assert cfunc.restype is (None if ret == "void" else C_TYPES[ret]), name
        assert list(cfunc.argtypes) == [C_TYPES[t] for t, _ in params], name
    assert ctypes.sizeof(ctypes.c_ssize_t) == ctypes.sizeof(ctypes.c_void_p)


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_the_library_exports_exactly_the_functions_of_the_table():
    lib = capi.library()
    out = subprocess.run(["nm", "-D", "--defined-only", lib.cdll._name], capture_output=True,
                         text=True, check=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if " T " in line}
    assert exported == set(capi.PROTOTYPES)


def test_the_constants_are_the_headers(header_text):
    from_header = parse_constants(header_text)
    assert "PathQueueSize" in from_header and "VEXO_PLANNER_DEGREE" in from_header
    assert from_header == capi.CONSTANTS


def test_the_named_codes_come_from_the_header_constants():
    from vexolib import ModuleKind, ServoItem, constants
    assert ModuleKind.SERVO90 == capi.CONSTANTS["ModTypeServo90"]
    assert ServoItem.POSITION_ERROR == capi.CONSTANTS["ServoItemPError"]
    assert constants.path_point_limit(60) == 8191 and constants.path_point_limit(120) == 4095


def test_results_come_back_as_the_library_computes_them():
    lib = capi.library()
    assert lib.StepsPerSec2StepTime(1000.0, 0) == 64913
    assert lib.StepTime2StepsPerSec(64913, 0) == 1000.0
    assert lib.StepsPerSec2StepTime(1000, 3) == 60552  # an int travels as a double
    assert lib.VexoGetModType(200) == 0  # an address outside the table: the documented 0
    buf = bytearray(4)
    assert lib.SioGetChars(capi.CONSTANTS["SIO_INVALID_HANDLE"], buf, 4) == 0
    assert lib.SioOpen("/nonexistent/port", 19200) == capi.CONSTANTS["SIO_INVALID_HANDLE"]
    assert lib.SioOpen(None, 19200) == capi.CONSTANTS["SIO_INVALID_HANDLE"]
    lib.ServoGetGain(1, *[None] * 9)  # null pointers are skipped


@pytest.mark.parametrize("name, args, bad", [
    # Each integer type takes its whole range and nothing beyond (index of the probed argument).
    ("MinStepPeriod", [(-2**31,), (2**31 - 1,)], ((2**31,), 0)),
    ("IoSetOutputs", [(0, 0), (0, 0xFFFF)], ((0, 0x10000), 1)),
    ("ServoSetGain", [(0, -2**15, 0, 0, 0, 0, 0, 0, 0, 0), (0, 2**15 - 1, 0, 0, 0, 0, 0, 0, 0, 0)],
     ((0, -2**15 - 1, 0, 0, 0, 0, 0, 0, 0, 0), 1)),
    ("ServoSetFastPath", [(0, -2**31), (0, 2**31 - 1)], ((0, 2**31), 1)),
    ("SioTest", [(-2**63,), (2**63 - 1,)], ((2**63,), 0)),
    ("VexoGetStat", [(0,), (255,)], ((-1,), 0)),
])
def test_integer_arguments_take_the_whole_range_of_their_c_type(name, args, bad):
    lib = capi.library()
    for a in args:  # no network is open: the library answers with its failure value
        assert getattr(lib, name)(*a) in (0, 0.0)
    with pytest.raises(ValueError, match=capi.PROTOTYPES[name].args[bad[1]][1]):
        getattr(lib, name)(*bad[0])


def test_floating_arguments_pass_nan_and_infinity_on_for_the_library_to_refuse():
    lib = capi.library()
    assert lib.StepsPerSec2mSecPerStep(float("nan")) == 0.0
    assert lib.AddLineSeg(float("inf"), 0, 0) == -3
    assert lib.SetPathParams(30, 10, 1, 0, 0, 0x81, float("nan"), 1, 1, 1, 1) in (-1, -2)


def _gain_pointers(wrong: bool = False):
    i16 = ctypes.c_uint8 if wrong else ctypes.c_int16
    return [ctypes.byref(i16()) for _ in range(4)] + [ctypes.byref(ctypes.c_uint8())] * 2 + \
        [ctypes.byref(i16())] + [ctypes.byref(ctypes.c_uint8())] * 2


@pytest.mark.parametrize("name, args, error, words", [
    ("VexoGetModType", (256,), ValueError, "0 to 255"),
    ("VexoGetModType", (-1,), ValueError, "uint8_t"),
    ("VexoGetModType", (1.0,), TypeError, "integer"),
    ("VexoGetModType", ("1",), TypeError, "integer"),
    ("VexoGetModType", (), TypeError, "takes 1 argument"),
    ("ServoLoadTraj", (1, 0x97, 2**31, 0, 0, 0), ValueError, "pos"),
    ("StepLoadUnprofiledTraj", (1, 1, 0, "1000"), TypeError, "number"),
    ("SioOpen", ("/dev/tty\0S0", 19200), ValueError, "NUL"),
    ("SioOpen", (3, 19200), TypeError, "str, bytes or a path"),
    ("SioPutChars", (-1, b"abc", 4), ValueError, "holds only 3"),
    ("SioGetChars", (-1, bytearray(2), 3), ValueError, "holds only 2"),
    ("SioGetChars", (-1, b"ab", 2), TypeError, "writable"),
    ("VexoSendCmd", (1, 14, b"\x01", 2), ValueError, "holds only 1"),
    ("VexoSendCmd", (1, 14, [1, 300], 2), ValueError, "element"),
    ("ServoAddPathPoints", (1, 3, [10, 20], 0), ValueError, "holds only 2"),
    ("ServoAddPathPoints", (1, 1, (ctypes.c_int16 * 1)(), 0), TypeError, "int32_t"),
    ("ServoGetGain", (1, *_gain_pointers(wrong=True)), TypeError, "ServoGetGain"),
    ("LookDryPoints", (3, (ctypes.c_double * 8)()), ValueError, "holds only 8 values, 2 of 3"),
    ("LookDryPoints", (1, array.array("d", [0.0] * 2)), ValueError, "holds only 2 values"),
    ("LookDryPoints", (1, (ctypes.c_float * 3)()), TypeError, "c_double"),
    ("LookDryPoints", (1, array.array("f", [0.0] * 3)), TypeError, "format 'd'"),
    ("LookDryPoints", (1, bytes(24)), TypeError, "writable"),
    ("LookEndCounts", (ctypes.c_int16(), None, None), TypeError, "c_int"),
])
def test_misuse_is_refused_before_the_library(name, args, error, words):
    lib = capi.library()
    with pytest.raises(error, match=re.escape(words)):
        getattr(lib, name)(*args)


def test_the_declaration_of_each_function_is_its_docstring():
    lib = capi.library()
    assert lib.SioPutChars.__doc__ == \
        "int SioPutChars(SioHandle port, const void *bytes, int32_t count)"
    assert lib.FixSioError.__doc__ == "void FixSioError(void)"
