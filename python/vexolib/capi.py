"""The C API of the shared library, one checked ctypes function per exported function.

Every function of ``vexolib.h`` is listed here with its exact prototype: the result type
and, for each argument, its C type and name. Calls go through a thin check before they reach
the library, so that nothing arrives with a wrong type or a value its C type cannot hold:

* integer arguments must be integers that fit their C type (an address is 0 to 255, not
  257 wrapped to 1); anything else raises ``TypeError`` or ``ValueError``;
* ``const char *`` arguments take ``str``, ``bytes`` or a path, without NUL characters;
* buffers travel with their counts: a count larger than the buffer raises ``ValueError``
  instead of letting the library read or write past its end.

Results come back as the C function returns them: this layer raises nothing for a result of
0 or -1. The Pythonic layer (``vexolib.Network`` and friends) turns those into exceptions.

    >>> from vexolib import capi
    >>> lib = capi.library()           # the shared library, found as described in load()
    >>> lib.StepsPerSec2StepTime(1000.0, 0)
    64913

The header's constants are in ``CONSTANTS`` (name to value), the prototypes in
``PROTOTYPES`` (name to ``Prototype``).
"""
from __future__ import annotations

import ctypes
import operator
import os
import threading
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from .errors import LibraryNotFoundError

__all__ = [
    "CONSTANTS",
    "LIBRARY_ENV",
    "Library",
    "PROTOTYPES",
    "Prototype",
    "TOOLPATH_PROTOTYPES",
    "ToolpathLibrary",
    "find_library",
    "find_toolpath_library",
    "library",
    "load",
    "toolpath_library",
]

#: Environment variable naming the shared library (a file) or the directory holding it.
LIBRARY_ENV = "VEXOLIB_PATH"
#: File names of the shared library, the versioned one first.
LIBRARY_NAMES = ("libvexolib.so.0", "libvexolib.so")


# ---- Argument kinds ------------------------------------------------------------------


class _Kind:
    """How one C type travels: its ctypes type and the check of a Python value."""

    c_name = ""
    ctype: Any = None

    def convert(self, value: Any, where: str) -> Any:  # pragma: no cover - abstract
        raise NotImplementedError

    def __repr__(self) -> str:
        return self.c_name


class _Integer(_Kind):
    def __init__(self, c_name: str, ctype: Any, bits: int, signed: bool) -> None:
        self.c_name, self.ctype = c_name, ctype
        self.low = -(1 << (bits - 1)) if signed else 0
        self.high = (1 << (bits - 1)) - 1 if signed else (1 << bits) - 1

    def convert(self, value: Any, where: str) -> int:
        if isinstance(value, float):
            raise TypeError(f"{where} must be an integer ({self.c_name}), not float")
        try:
            v = operator.index(value)
        except TypeError:
            raise TypeError(
                f"{where} must be an integer ({self.c_name}), not {type(value).__name__}"
            ) from None
        if not self.low <= v <= self.high:
            raise ValueError(f"{where} is {v}, outside {self.c_name} ({self.low} to {self.high})")
        return v


class _Real(_Kind):
    def __init__(self, c_name: str, ctype: Any) -> None:
        self.c_name, self.ctype = c_name, ctype

    def convert(self, value: Any, where: str) -> float:
        if isinstance(value, (str, bytes)) or not hasattr(value, "__float__"):
            raise TypeError(f"{where} must be a number ({self.c_name}), not {type(value).__name__}")
        return float(value)


class _CString(_Kind):
    c_name = "const char *"
    ctype = ctypes.c_char_p

    def convert(self, value: Any, where: str) -> Optional[bytes]:
        if value is None:
            return None
        if isinstance(value, (str, bytes, os.PathLike)):
            b = os.fsencode(value)
        else:
            raise TypeError(f"{where} must be str, bytes or a path, not {type(value).__name__}")
        if b"\0" in b:
            raise ValueError(f"{where} contains a NUL character")
        return b


def _element_count(obj: Any, esize: int) -> int:
    """Whole elements of esize bytes in a buffer or ctypes object."""
    if isinstance(obj, ctypes._Pointer):
        raise TypeError("a bare pointer has no known size; pass an array or a bytes-like object")
    if isinstance(obj, (ctypes.Array, ctypes.Structure, ctypes._SimpleCData)):
        return ctypes.sizeof(obj) // esize
    return memoryview(obj).nbytes // esize


class _InBuffer(_Kind):
    """A read-only array: None (a null pointer), a bytes-like object, a ctypes array, or a
    sequence of integers (copied into an array of the element type)."""

    def __init__(self, c_name: str, ctype: Any, element: Optional[_Integer]) -> None:
        self.c_name, self.element = c_name, element
        self.ctype = ctypes.c_void_p if element is None else ctypes.POINTER(element.ctype)
        self.esize = 1 if element is None else ctypes.sizeof(element.ctype)

    def convert(self, value: Any, where: str) -> Tuple[Any, Optional[int]]:
        if value is None:
            return None, None
        if isinstance(value, ctypes.Array):
            if self.element is not None and value._type_ is not self.element.ctype:
                raise TypeError(f"{where} must be an array of {self.element.c_name}")
            return value, _element_count(value, self.esize)
        if isinstance(value, (bytes, bytearray, memoryview)):
            if self.element is not None and self.esize != 1:
                raise TypeError(f"{where} must be a sequence of {self.element.c_name}")
            data = bytes(value)
            arr = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
            return ctypes.cast(arr, self.ctype), len(data)
        if isinstance(value, (str, os.PathLike)) or not isinstance(value, Iterable):
            raise TypeError(f"{where} must be a buffer, not {type(value).__name__}")
        elem = self.element or _U8
        items = [elem.convert(v, f"an element of {where}") for v in value]
        arr = (elem.ctype * len(items))(*items)
        return (ctypes.cast(arr, self.ctype) if self.element is None else arr), len(items)


class _OutBuffer(_Kind):
    """A writable byte buffer: None, a bytearray, a writable memoryview or a ctypes object."""

    c_name = "void *"
    ctype = ctypes.c_void_p

    def convert(self, value: Any, where: str) -> Tuple[Any, Optional[int]]:
        if value is None:
            return None, None
        if isinstance(value, (ctypes.Array, ctypes.Structure, ctypes._SimpleCData)):
            return ctypes.cast(ctypes.pointer(value), ctypes.c_void_p), ctypes.sizeof(value)
        try:
            view = memoryview(value)
        except TypeError:
            raise TypeError(
                f"{where} must be a writable buffer, not {type(value).__name__}"
            ) from None
        if view.readonly:
            raise TypeError(f"{where} must be writable (a bytearray, not bytes)")
        n = view.nbytes
        if n == 0:
            return None, 0
        arr = (ctypes.c_char * n).from_buffer(value)
        return arr, n


class _OutArray(_Kind):
    """A writable array of a floating type: None, a ctypes array of the type, or a writable
    buffer of its format (``array.array('d')``, a memoryview cast to 'd')."""

    def __init__(self, c_name: str, element: Any) -> None:
        self.c_name, self.element = c_name, element
        self.ctype = ctypes.POINTER(element)
        self.format = element._type_

    def convert(self, value: Any, where: str) -> Tuple[Any, Optional[int]]:
        if value is None:
            return None, None
        if isinstance(value, ctypes.Array):
            if value._type_ is not self.element:
                raise TypeError(f"{where} must be an array of {self.element.__name__}")
            return value, len(value)
        try:
            view = memoryview(value)
        except TypeError:
            raise TypeError(
                f"{where} must be a writable array of {self.element.__name__}, "
                f"not {type(value).__name__}"
            ) from None
        if view.readonly or view.format != self.format or not view.c_contiguous:
            raise TypeError(f"{where} must be a writable, contiguous array of format "
                            f"'{self.format}' ({self.element.__name__})")
        n = view.nbytes // view.itemsize
        if n == 0:
            return None, 0
        return (self.element * n).from_buffer(value), n


class _OutScalar(_Kind):
    """A pointer to one value the library fills in: None or byref()/pointer() of the type."""

    def __init__(self, c_name: str, element: "_Integer | _Real") -> None:
        self.c_name = c_name
        self.ctype = ctypes.POINTER(element.ctype)
        self.target = element.ctype

    def convert(self, value: Any, where: str) -> Any:
        if value is None or isinstance(value, self.ctype):
            return value
        if isinstance(value, self.target):
            return ctypes.pointer(value)
        if type(value).__name__ == "CArgObject":  # byref(); ctypes checks its target type
            return value
        raise TypeError(f"{where} must be None or a {self.target.__name__} to fill in")


Int = _Integer("int", ctypes.c_int, 8 * ctypes.sizeof(ctypes.c_int), True)
I64 = _Integer("int64_t", ctypes.c_int64, 64, True)
I32 = _Integer("int32_t", ctypes.c_int32, 32, True)
U32 = _Integer("uint32_t", ctypes.c_uint32, 32, False)
I16 = _Integer("int16_t", ctypes.c_int16, 16, True)
U16 = _Integer("uint16_t", ctypes.c_uint16, 16, False)
_U8 = U8 = _Integer("uint8_t", ctypes.c_uint8, 8, False)
Handle = _Integer("SioHandle", ctypes.c_ssize_t, 8 * ctypes.sizeof(ctypes.c_void_p), True)
Float = _Real("float", ctypes.c_float)
Double = _Real("double", ctypes.c_double)
CString = _CString()
InBytes = _InBuffer("const void *", ctypes.c_void_p, None)
OutBytes = _OutBuffer()
InU8Array = _InBuffer("const uint8_t *", None, U8)
InI32Array = _InBuffer("const int32_t *", None, I32)
OutDoubleArray = _OutArray("double *", ctypes.c_double)
OutI16 = _OutScalar("int16_t *", I16)
OutI32 = _OutScalar("int32_t *", I32)
OutDouble = _OutScalar("double *", Double)
OutU8 = _OutScalar("uint8_t *", U8)


class Prototype(NamedTuple):
    """One exported function: its name, result kind (None for void) and arguments."""

    name: str
    result: Optional[_Kind]
    args: Tuple[Tuple[_Kind, str], ...]

    def signature(self) -> str:
        """The C declaration, as in the header."""
        res = "void" if self.result is None else self.result.c_name
        args = ", ".join(
            f"{k.c_name}{'' if k.c_name.endswith('*') else ' '}{n}" for k, n in self.args
        )
        return f"{res} {self.name}({args or 'void'})"


def _fn(name: str, result: Optional[_Kind], *args: Tuple[_Kind, str]) -> Prototype:
    return Prototype(name, result, tuple(args))


#: Buffers and the arguments that count what they hold: (buffer index, count index,
#: elements per counted item).
_SIZED: Dict[str, Tuple[int, int, int]] = {
    "SioPutChars": (1, 2, 1),
    "SioGetChars": (1, 2, 1),
    "VexoSendCmd": (2, 3, 1),
    "ServoAddPathPoints": (2, 1, 1),
    "LookDryPoints": (1, 0, 3),  # x, y and z of each point
}

_TABLE = [
    # Serial line
    _fn("SioOpen", Handle, (CString, "name"), (I32, "baud")),
    _fn("SioChangeBaud", Int, (Handle, "port"), (I32, "baud")),
    _fn("SioPutChars", Int, (Handle, "port"), (InBytes, "bytes"), (I32, "count")),
    _fn("SioGetChars", I32, (Handle, "port"), (OutBytes, "buf"), (I32, "count")),
    _fn("SioTest", I32, (Handle, "port")),
    _fn("SioClrInbuf", Int, (Handle, "port")),
    _fn("SioClose", Int, (Handle, "port")),
    # Network state
    _fn("GetComPort", Handle),
    _fn("GetSioError", I32),
    _fn("IsBusy", I32),
    _fn("VexoGetStat", U8, (U8, "addr")),
    _fn("VexoGetStatItems", U8, (U8, "addr")),
    _fn("VexoGetModType", U8, (U8, "addr")),
    _fn("VexoGetModVer", U8, (U8, "addr")),
    _fn("VexoHasPathMode", I32, (U8, "type"), (U8, "version")),
    _fn("VexoGetGroupAddr", U8, (U8, "addr")),
    _fn("VexoGroupLeader", I32, (U8, "addr")),
    _fn("SimpleMsgBox", Int, (CString, "text")),
    # Command exchange and network commands
    _fn("VexoSendCmd", Int, (U8, "addr"), (U8, "cmd"), (InU8Array, "data"), (U8, "count")),
    _fn("FixSioError", None),
    _fn("VexoSetGroupAddr", Int, (U8, "addr"), (U8, "group"), (U8, "leader")),
    _fn("VexoSynchInput", Int, (U8, "addr")),
    _fn("VexoNoOp", Int, (U8, "addr")),
    _fn("VexoReadStatus", Int, (U8, "addr"), (U8, "items")),
    _fn("VexoDefineStatus", Int, (U8, "addr"), (U8, "items")),
    # Start-up, rates, resets
    _fn("VexoInit", Int, (CString, "port"), (I32, "baud")),
    _fn("VexoFullInit", Int, (CString, "port"), (I32, "baud")),
    _fn("VexoRestoreNetwork", Int, (CString, "port"), (I32, "baud")),
    _fn("VexoChangeBaud", Int, (U8, "addr"), (I32, "baud")),
    _fn("VexoHardReset", Int),
    _fn("VexoResetDevice", Int, (U8, "addr")),
    _fn("VexoShutdown", Int),
    # Servo drives (types 0 and 90)
    _fn("ServoGetStat", Int, (U8, "addr")),
    _fn("ServoGetPos", I32, (U8, "addr")),
    _fn("ServoGetAD10", U16, (U8, "addr")),
    _fn("ServoGetAD", U16, (U8, "addr")),
    _fn("ServoGetVel", I16, (U8, "addr")),
    _fn("ServoGetAux", U8, (U8, "addr")),
    _fn("ServoGetHome", I32, (U8, "addr")),
    _fn("ServoGetPError", I16, (U8, "addr")),
    _fn("ServoGetInport1", U8, (U8, "addr")),
    _fn("ServoGetInport2", U8, (U8, "addr")),
    _fn("ServoGetInport3", U8, (U8, "addr")),
    _fn("ServoGetNPoints", U8, (U8, "addr")),
    _fn("ServoGetOutport1", U8, (U8, "addr")),
    _fn("ServoGetOutport2", U8, (U8, "addr")),
    _fn("ServoGetOutport3", U8, (U8, "addr")),
    _fn("ServoGetOutport4", U8, (U8, "addr")),
    _fn("ServoGetCmdPos", I32, (U8, "addr")),
    _fn("ServoGetCmdVel", I32, (U8, "addr")),
    _fn("ServoGetCmdAcc", I32, (U8, "addr")),
    _fn("ServoGetCmdPwm", U8, (U8, "addr")),
    _fn("ServoGetCmdAdc10", U16, (U8, "addr")),
    _fn("ServoGetCmdAdc", U16, (U8, "addr")),
    _fn("ServoGetIoCtrl", U8, (U8, "addr")),
    _fn("ServoGetHomeCtrl", U8, (U8, "addr")),
    _fn("ServoGetStopCtrl", U8, (U8, "addr")),
    _fn("ServoGetMoveCtrl", U8, (U8, "addr")),
    _fn("ServoGetServoInit", U8, (U8, "addr")),
    _fn("ServoGetSDMode", U8, (U8, "addr")),
    _fn("ServoSetGain", Int, (U8, "addr"), (I16, "gain1"), (I16, "gain2"), (I16, "gain3"),
        (I16, "gain4"), (U8, "gain5"), (U8, "gain6"), (I16, "gain7"), (U8, "servoRate"),
        (U8, "gain9")),
    _fn("ServoGetGain", None, (U8, "addr"), (OutI16, "gain1"), (OutI16, "gain2"),
        (OutI16, "gain3"), (OutI16, "gain4"), (OutU8, "gain5"), (OutU8, "gain6"),
        (OutI16, "gain7"), (OutU8, "servoRate"), (OutU8, "gain9")),
    _fn("ServoLoadTraj10", Int, (U8, "addr"), (U8, "mode"), (I32, "pos"), (I32, "vel"),
        (I32, "acc"), (U16, "pwm")),
    _fn("ServoLoadTraj", Int, (U8, "addr"), (U8, "mode"), (I32, "pos"), (I32, "vel"), (I32, "acc"),
        (U8, "pwm")),
    _fn("ServoStartMotion", Int, (U8, "addr")),
    _fn("ServoResetPos", Int, (U8, "addr")),
    _fn("ServoResetRelHome", Int, (U8, "addr")),
    _fn("ServoClearBits", Int, (U8, "addr")),
    _fn("ServoStopMotor", Int, (U8, "addr"), (U8, "stop")),
    _fn("ServoSetHoming", Int, (U8, "addr"), (U8, "homeCtrl")),
    _fn("ServoSetOutputs", Int, (U8, "addr"), (U8, "ioCtrl"), (U8, "out1"), (U8, "out2"),
        (U8, "out3"), (U8, "out4")),
    _fn("ServoEEPROMCtrl", Int, (U8, "addr"), (U8, "flags"), (U8, "b1"), (U8, "b2"), (U8, "b3"),
        (U8, "b4")),
    _fn("ServoSetFastPath", Int, (U8, "addr"), (Int, "on")),
    _fn("ServoInitPath", None, (U8, "addr")),
    _fn("ServoAddPathPoints", Int, (U8, "addr"), (I32, "count"), (InI32Array, "points"),
        (U8, "flag")),
    _fn("ServoStartPathMode", Int, (U8, "addr")),
    _fn("ServoGetPathPos", I32, (U8, "addr")),
    # Stepper drives (type 3)
    _fn("StepGetStat", Int, (U8, "addr")),
    _fn("StepGetPos", I32, (U8, "addr")),
    _fn("StepGetAD", U8, (U8, "addr")),
    _fn("StepGetStepTime", U16, (U8, "addr")),
    _fn("StepGetInbyte", U8, (U8, "addr")),
    _fn("StepGetHome", I32, (U8, "addr")),
    _fn("StepGetIObyte", U8, (U8, "addr")),
    _fn("StepGetCmdPos", I32, (U8, "addr")),
    _fn("StepGetCmdSpeed", U8, (U8, "addr")),
    _fn("StepGetCmdAcc", U8, (U8, "addr")),
    _fn("StepGetCmdST", U16, (U8, "addr")),
    _fn("StepGetStepPeriod", Double, (U8, "addr")),
    _fn("StepGetMvMode", U8, (U8, "addr")),
    _fn("StepGetMinSpeed", U8, (U8, "addr")),
    _fn("StepGetStopCtrl", U8, (U8, "addr")),
    _fn("StepGetOutputs", U8, (U8, "addr")),
    _fn("StepGetHomeCtrl", U8, (U8, "addr")),
    _fn("StepGetCtrlMode", U8, (U8, "addr")),
    _fn("StepGetRunCurrent", U8, (U8, "addr")),
    _fn("StepGetHoldCurrent", U8, (U8, "addr")),
    _fn("StepGetThermLimit", U8, (U8, "addr")),
    _fn("StepGetEmAcc", U8, (U8, "addr")),
    _fn("StepSetParam", Int, (U8, "addr"), (U8, "ctrlMode"), (U8, "minSpeed"), (U8, "runCurrent"),
        (U8, "holdCurrent"), (U8, "thermLimit"), (U8, "emAcc")),
    _fn("StepLoadTraj", Int, (U8, "addr"), (U8, "mode"), (I32, "pos"), (U8, "speed"), (U8, "acc"),
        (U16, "stepTime")),
    _fn("StepLoadUnprofiledTraj", Int, (U8, "addr"), (U8, "mode"), (I32, "pos"),
        (Double, "period")),
    _fn("StepResetPos", Int, (U8, "addr")),
    _fn("StepStopMotor", Int, (U8, "addr"), (U8, "stopCtrl")),
    _fn("StepSetOutputs", Int, (U8, "addr"), (U8, "outputs")),
    _fn("StepSetHoming", Int, (U8, "addr"), (U8, "homeCtrl")),
    _fn("StepTime2StepsPerSec", Double, (I32, "stepTime"), (I32, "range")),
    _fn("StepsPerSec2StepTime", I32, (Double, "stepsPerSec"), (I32, "range")),
    _fn("StepsPerSec2mSecPerStep", Double, (Double, "stepsPerSec")),
    _fn("mSecPerStep2StepsPerSec", Double, (Double, "usPerStep")),
    _fn("MinStepPeriod", Double, (I32, "range")),
    _fn("MaxStepPeriod", Double, (I32, "range")),
    # I/O modules (type 2)
    _fn("IoGetStat", Int, (U8, "addr")),
    _fn("IoInBitVal", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoInBitSVal", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoOutBitVal", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoGetBitDir", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoGetOutputs", U16, (U8, "addr")),
    _fn("IoGetADCVal", U8, (U8, "addr"), (I32, "channel")),
    _fn("IoGetPWMVal", U8, (U8, "addr"), (I32, "selector")),
    _fn("IoGetTimerMode", U8, (U8, "addr")),
    _fn("IoGetTimerVal", U32, (U8, "addr")),
    _fn("IoGetTimerSVal", U32, (U8, "addr")),
    _fn("IoHighestOutputBit", I32, (U8, "version")),
    _fn("IoSetOutBit", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoClrOutBit", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoSetOutputs", Int, (U8, "addr"), (U16, "outputs")),
    _fn("IoBitDirOut", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoBitDirIn", Int, (U8, "addr"), (I32, "bit")),
    _fn("IoSetPWMVal", Int, (U8, "addr"), (U8, "pwm1"), (U8, "pwm2")),
    _fn("IoSetSynchOutput", Int, (U8, "addr"), (U16, "outputs"), (U8, "pwm1"), (U8, "pwm2")),
    _fn("IoSetTimerMode", Int, (U8, "addr"), (U8, "mode")),
    _fn("IOSynchOutput", Int, (U8, "addr")),
    # Coordinated path planner
    _fn("SetPathParams", I32, (I32, "rate"), (I32, "threshold"), (U8, "xAxis"), (U8, "yAxis"),
        (U8, "zAxis"), (U8, "group"), (Float, "xScale"), (Float, "yScale"), (Float, "zScale"),
        (Float, "accel"), (Float, "decel")),
    _fn("SetFeedrate", None, (Float, "feedrate")),
    _fn("SetTangentTolerance", None, (Float, "degrees")),
    _fn("SetOrigin", None, (I32, "x"), (I32, "y"), (I32, "z")),
    _fn("ClearSegList", None, (Float, "x"), (Float, "y"), (Float, "z")),
    _fn("AddLineSeg", I32, (Float, "x"), (Float, "y"), (Float, "z")),
    _fn("AddArcSeg", I32, (Float, "x"), (Float, "y"), (Float, "z"), (Float, "cx"), (Float, "cy"),
        (Float, "cz"), (Float, "nx"), (Float, "ny"), (Float, "nz")),
    _fn("SegmentsInBuffer", I32),
    _fn("InitPath", Float),
    _fn("AddPathPoints", I32),
    _fn("PathGetVelocity", I32),
    _fn("PathTime", I32),
    # Look-ahead path generator
    _fn("LookSetLimits", I32, (Double, "accel"), (Double, "xAccel"), (Double, "yAccel"),
        (Double, "zAccel"), (Double, "xSpeed"), (Double, "ySpeed"), (Double, "zSpeed"),
        (Double, "chordTol")),
    _fn("LookClear", I32, (Double, "x"), (Double, "y"), (Double, "z")),
    _fn("LookAddLine", I32, (Double, "x"), (Double, "y"), (Double, "z"), (Double, "feed"),
        (Double, "junction")),
    _fn("LookAddArc", I32, (Double, "x"), (Double, "y"), (Double, "z"), (Double, "cx"),
        (Double, "cy"), (Double, "cz"), (Double, "nx"), (Double, "ny"), (Double, "nz"),
        (Double, "feed"), (Double, "junction")),
    _fn("LookAddRest", I32, (Double, "seconds"), (I32, "hold")),
    _fn("LookRelease", I32),
    _fn("LookHolding", I32),
    _fn("LookSetOverride", None, (Double, "percent")),
    _fn("LookStream", I32),
    _fn("LookSetDepth", I32, (I32, "fewest")),
    _fn("LookDryPoints", I32, (I32, "max"), (OutDoubleArray, "xyz")),
    _fn("LookDryTicks", I32, (I32, "max")),
    _fn("LookCountTicks", I32, (I32, "max")),
    _fn("LookExecuting", I32),
    _fn("LookDeviation", I32, (OutI32, "points"), (OutDouble, "offset")),
    _fn("LookVelocity", Double),
    _fn("LookTime", Double),
    _fn("LookJoinSpeed", Double, (Double, "ax"), (Double, "ay"), (Double, "az"), (Double, "bx"),
        (Double, "by"), (Double, "bz"), (Double, "la"), (Double, "lb")),
    _fn("LookArcSpeed", Double, (Double, "r"), (Double, "nx"), (Double, "ny"), (Double, "nz")),
    _fn("LookPointsMade", I64),
    _fn("LookEndCounts", I32, (OutI32, "x"), (OutI32, "y"), (OutI32, "z")),
]

#: Every exported function by name, with its C prototype.
PROTOTYPES: Dict[str, Prototype] = {p.name: p for p in _TABLE}

#: The header's constants: module type codes, network command codes, status items and the
#: facts of path-point streaming, by their C names.
CONSTANTS: Dict[str, Any] = {
    # Module type codes.
    "ModTypeServo": 0,
    "ModTypeIo": 2,
    "ModTypeStep": 3,
    "ModTypeServo90": 90,
    "ModTypeNone": 0xFF,
    # Network command codes.
    "CmdSetAddress": 1,
    "CmdDefineStatus": 2,
    "CmdReadStatus": 3,
    "CmdSetBaud": 10,
    "CmdClearBits": 11,
    "CmdSynchInput": 12,
    "CmdNoOp": 14,
    "CmdHardReset": 15,
    # Status items.
    "ItemModType": 0x20,
    "ServoItemPos": 0x01,
    "ServoItemAD": 0x02,
    "ServoItemVel": 0x04,
    "ServoItemAux": 0x08,
    "ServoItemHome": 0x10,
    "ServoItemPError": 0x40,
    "ServoItemPathOrInports": 0x80,
    "StepItemPos": 0x01,
    "StepItemAD": 0x02,
    "StepItemStepTime": 0x04,
    "StepItemInByte": 0x08,
    "StepItemHome": 0x10,
    "StepItemIoByte": 0x40,
    "IoItemInBits": 0x01,
    "IoItemAD0": 0x02,
    "IoItemAD1": 0x04,
    "IoItemAD2": 0x08,
    "IoItemTimer": 0x10,
    "IoItemSynchInBits": 0x40,
    "IoItemSynchTimer": 0x80,
    # Path-point streaming and the planner.
    "PathTickUs30": 32768,
    "PathTickUs60": 16384,
    "PathTickUs120": 8192,
    "PathPointShift30": 2,
    "PathPointShift60": 3,
    "PathPointShift120": 4,
    "PathPointsPerBatch": 7,
    "PathServoBuffer": 87,
    "PathQueueSize": 1999,
    "PathMinLengthCounts": 40,
    # Bits of a servo's auxiliary status byte.
    "ServoAuxPathMode": 0x40,
    # Handle and planner macros.
    "SIO_INVALID_HANDLE": -1,
    "VEXO_PLANNER_DEGREE": 0.017453,
}


# ---- Checked functions ---------------------------------------------------------------


class Function:
    """A checked call of one exported function. Calling it checks and converts each
    argument, calls the C function and returns its result unchanged."""

    __slots__ = ("prototype", "cfunc", "__name__", "__dict__")

    def __init__(self, prototype: Prototype, cfunc: Any) -> None:
        self.prototype = prototype
        self.cfunc = cfunc
        self.__name__ = prototype.name
        self.__doc__ = prototype.signature()
        cfunc.argtypes = [k.ctype for k, _ in prototype.args]
        cfunc.restype = None if prototype.result is None else prototype.result.ctype

    def __call__(self, *args: Any) -> Any:
        p = self.prototype
        if len(args) != len(p.args):
            raise TypeError(f"{p.name}() takes {len(p.args)} arguments ({len(args)} given)")
        values = []
        sizes: Dict[int, Optional[int]] = {}
        for i, ((kind, pname), value) in enumerate(zip(p.args, args)):
            converted = kind.convert(value, f"{p.name}: {pname}")
            if isinstance(kind, (_InBuffer, _OutBuffer, _OutArray)):
                converted, sizes[i] = converted
            values.append(converted)
        sized = _SIZED.get(p.name)
        if sized is not None:
            size, count = sizes[sized[0]], values[sized[1]]
            if size is not None and count > size // sized[2]:
                per = "" if sized[2] == 1 else f" values, {size // sized[2]} of {sized[2]}"
                raise ValueError(
                    f"{p.name}: {p.args[sized[1]][1]} is {count}, but "
                    f"{p.args[sized[0]][1]} holds only {size}{per}"
                )
        try:
            return self.cfunc(*values)
        except ctypes.ArgumentError as e:
            raise TypeError(f"{p.name}: {e}") from None

    def __repr__(self) -> str:
        return f"<vexolib.capi function {self.prototype.signature()}>"


class Library:
    """The loaded shared library: one checked ``Function`` attribute per exported function
    (``lib.VexoInit``, ``lib.ServoGetPos``, ...)."""

    _prototypes: Dict[str, Prototype] = PROTOTYPES
    _kind = "vexolib library"

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        missing = [name for name in self._prototypes if not hasattr(cdll, name)]
        if missing:
            raise LibraryNotFoundError(
                f"{path} is not a matching {self._kind}: it lacks {', '.join(missing[:5])}"
                + (" and more" if len(missing) > 5 else "")
            )
        self.functions: Dict[str, Function] = {
            name: Function(p, getattr(cdll, name)) for name, p in self._prototypes.items()
        }
        for name, f in self.functions.items():
            setattr(self, name, f)

    def __repr__(self) -> str:
        return f"<vexolib.capi.{type(self).__name__} {self.path}>"


# ---- Finding and loading -------------------------------------------------------------

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_loaded: Dict[str, Library] = {}
_load_lock = threading.Lock()


def _candidates_in(directory: str) -> List[str]:
    return [os.path.join(directory, n) for n in LIBRARY_NAMES]


def find_library() -> str:
    """Where the shared library is: next to this package (when it was built in), else the
    file or directory named by ``VEXOLIB_PATH``, else the system's library path. Returns a
    file path, or a bare file name for the system's loader to look up; raises
    ``LibraryNotFoundError`` naming the three places when none has it."""
    for c in _candidates_in(_PACKAGE_DIR):
        if os.path.isfile(c):
            return c
    env = os.environ.get(LIBRARY_ENV)
    if env:
        if os.path.isdir(env):
            for c in _candidates_in(env):
                if os.path.isfile(c):
                    return c
            raise LibraryNotFoundError(
                f"{LIBRARY_ENV}={env} is a directory without {' or '.join(LIBRARY_NAMES)}"
            )
        if os.path.isfile(env):
            return env
        raise LibraryNotFoundError(f"{LIBRARY_ENV}={env} names no file or directory")
    for name in LIBRARY_NAMES:
        try:
            ctypes.CDLL(name)
        except OSError:
            continue
        return name
    raise LibraryNotFoundError(
        "the vexolib shared library was not found: not next to the package "
        f"({_PACKAGE_DIR}), no {LIBRARY_ENV} in the environment (set it to the library file "
        f"or its directory), and no {' or '.join(LIBRARY_NAMES)} on the system's library path"
    )


def _load_once(path: str, names: Sequence[str], cache: Dict[str, Any], make: Any) -> Any:
    """Loads the library at path (a file, or a directory holding one of names) once per
    process and path, wrapped by make(cdll, path); later calls return the same object."""
    if os.path.isdir(path):
        found = [os.path.join(path, n) for n in names if os.path.isfile(os.path.join(path, n))]
        if not found:
            raise LibraryNotFoundError(f"{path} holds no {' or '.join(names)}")
        path = found[0]
    key = os.path.realpath(path) if os.sep in path else path
    with _load_lock:
        lib = cache.get(key)
        if lib is None:
            try:
                cdll = ctypes.CDLL(path)
            except OSError as e:
                raise LibraryNotFoundError(f"cannot load {path}: {e}") from None
            lib = cache[key] = make(cdll, path)
        return lib


def load(path: Optional[str] = None) -> Library:
    """Loads the shared library at path (a file, or a directory holding it), or the one
    find_library() finds when path is None. A library is loaded once per process and path;
    later calls return the same ``Library``."""
    return _load_once(find_library() if path is None else path, LIBRARY_NAMES, _loaded, Library)


def library() -> Library:
    """The default library: load() with no path."""
    return load(None)


# ---- The tool-path library -----------------------------------------------------------
#
# ``vexo_toolpath.h``: reading and preparing G-code, a shared library of its own that does
# not need libvexolib. Its structures are mirrored field for field below; its functions are
# checked like the ones above and loaded by ``toolpath_library()``.

#: File names of the tool-path library, the versioned one first.
TOOLPATH_LIBRARY_NAMES = ("libvexo_toolpath.so.0", "libvexo_toolpath.so")

_Vec3 = ctypes.c_double * 3


class TpSettings(ctypes.Structure):
    """``TpSettings``: join_speed and arc_speed hold C function addresses (or None)."""

    _fields_ = [
        ("tick_rate", ctypes.c_double),
        ("tolerance_mm", ctypes.c_double),
        ("exact_stop", ctypes.c_int32),
        ("rapid_mm_per_min", ctypes.c_double),
        ("max_feed_mm_per_min", ctypes.c_double),
        ("feed_override_percent", ctypes.c_double),
        ("default_feed_mm_per_min", ctypes.c_double),
        ("start_mm", _Vec3),
        ("join_speed", ctypes.c_void_p),
        ("arc_speed", ctypes.c_void_p),
    ]


class TpFacts(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int64) for name in (
        "lines", "moves", "line_moves", "arcs", "helices", "rapids", "actions", "messages",
        "dwells", "program_stops", "optional_stops", "tool_changes", "refusals", "notes",
        "warnings")] + [(name, ctypes.c_int32) for name in (
            "first_move_line", "last_move_line", "end_line", "lines_after_end", "moved",
            "held_whole")] + [
        ("low_mm", _Vec3),
        ("high_mm", _Vec3),
        ("path_length_mm", ctypes.c_double),
        ("chord_tolerance_mm", ctypes.c_double),
    ]


class TpMove(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("type", "line", "rapid", "exact_stop")] + [
        (name, _Vec3) for name in ("start", "end", "center", "normal")] + [
        ("feed_mm_per_s", ctypes.c_double),
        ("length_mm", ctypes.c_double),
    ]


class TpElement(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("type", "line", "origin", "stop_before")] + [
        (name, _Vec3) for name in ("start", "end", "center", "normal")] + [
        ("length_mm", ctypes.c_double),
        ("feed_mm_per_s", ctypes.c_double),
    ]


class TpAction(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in (
        "kind", "line", "spindle", "mist", "flood", "pause", "tool")] + [
        ("rpm", ctypes.c_double),
        ("dwell_seconds", ctypes.c_double),
        ("message", ctypes.c_char_p),
    ]


class TpMessage(ctypes.Structure):
    _fields_ = [("line", ctypes.c_int32), ("text", ctypes.c_char_p)]


class TpDecision(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int32) for name in ("reason", "line", "stop", "count")] + [
        ("at", _Vec3)] + [(name, ctypes.c_double) for name in (
            "angle_deg", "radius_mm", "asked_mm_per_s", "given_mm_per_s", "deviation_mm")] + [
        ("text", ctypes.c_char_p),
    ]


class TpItem(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("move", TpMove),
        ("element", TpElement),
        ("action", TpAction),
        ("message", TpMessage),
        ("decision", TpDecision),
    ]


class _Opaque(_Kind):
    """A handle the library made (``TpFile *``): None or the address it returned."""

    ctype = ctypes.c_void_p

    def __init__(self, c_name: str) -> None:
        self.c_name = c_name

    def convert(self, value: Any, where: str) -> Optional[int]:
        if value is None:
            return None
        if isinstance(value, ctypes.c_void_p):
            return value.value
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{where} must be a handle (an address) or None")
        return value


class _StructIn(_Kind):
    """A pointer to one structure: None or an instance of it (passed by reference)."""

    def __init__(self, c_name: str, struct: Any) -> None:
        self.c_name, self.struct = c_name, struct
        self.ctype = ctypes.POINTER(struct)

    def convert(self, value: Any, where: str) -> Any:
        if value is None:
            return None
        if isinstance(value, self.struct):
            return ctypes.pointer(value)
        raise TypeError(f"{where} must be None or a {self.struct.__name__}")


TpFileHandle = _Opaque("TpFile *")
Size = _Integer("size_t", ctypes.c_size_t, 8 * ctypes.sizeof(ctypes.c_size_t), False)
OutChars = _OutBuffer()
OutChars.c_name = "char *"

_TOOLPATH_TABLE = [
    _fn("TpDefaultSettings", I32, (_StructIn("TpSettings *", TpSettings), "settings")),
    _fn("TpOpen", TpFileHandle, (CString, "path"),
        (_StructIn("const TpSettings *", TpSettings), "settings"), (OutI32, "error")),
    _fn("TpOpenText", TpFileHandle, (InBytes, "text"), (Size, "n"),
        (_StructIn("const TpSettings *", TpSettings), "settings"), (OutI32, "error")),
    _fn("TpClose", None, (TpFileHandle, "file")),
    _fn("TpErrorText", CString, (_Opaque("const TpFile *"), "file")),
    _fn("TpLastOpenError", CString),
    _fn("TpCheck", I32, (TpFileHandle, "file"), (_StructIn("TpFacts *", TpFacts), "facts")),
    _fn("TpRefusal", I32, (TpFileHandle, "file"), (I32, "i"), (OutI32, "line"),
        (OutI32, "count"), (OutChars, "text"), (Size, "size")),
    _fn("TpNote", I32, (TpFileHandle, "file"), (I32, "i"), (OutI32, "line"), (OutI32, "count"),
        (OutChars, "text"), (Size, "size")),
    _fn("TpWarning", I32, (TpFileHandle, "file"), (I32, "i"), (OutChars, "text"),
        (Size, "size")),
    _fn("TpNextRead", I32, (TpFileHandle, "file"), (_StructIn("TpItem *", TpItem), "item")),
    _fn("TpNextElement", I32, (TpFileHandle, "file"), (_StructIn("TpItem *", TpItem), "item")),
    _fn("TpRewind", I32, (TpFileHandle, "file")),
    _fn("TpReasonText", CString, (I32, "reason")),
]

#: The tool-path library's functions, name to ``Prototype``.
TOOLPATH_PROTOTYPES: Dict[str, Prototype] = {p.name: p for p in _TOOLPATH_TABLE}
_SIZED.update({
    "TpOpenText": (0, 1, 1),
    "TpRefusal": (4, 5, 1),
    "TpNote": (4, 5, 1),
    "TpWarning": (2, 3, 1),
})


class ToolpathLibrary(Library):
    """The loaded tool-path library: one checked ``Function`` attribute per function of
    ``vexo_toolpath.h`` (``lib.TpOpen``, ``lib.TpNextElement``, ...)."""

    _prototypes = TOOLPATH_PROTOTYPES
    _kind = "tool-path library"


_toolpath_loaded: Dict[str, ToolpathLibrary] = {}


def _toolpath_candidates() -> List[str]:
    """Where the tool-path library may be, as for libvexolib: next to this package, then
    in the directory that ``VEXOLIB_PATH`` names (or holds the file it names)."""
    dirs = [_PACKAGE_DIR]
    env = os.environ.get(LIBRARY_ENV)
    if env:
        dirs.append(env if os.path.isdir(env) else os.path.dirname(env))
    return [os.path.join(d, n) for d in dirs for n in TOOLPATH_LIBRARY_NAMES]


def find_toolpath_library() -> str:
    """Where the tool-path library is: next to this package, else beside where
    ``VEXOLIB_PATH`` points, else on the system's library path. Raises
    ``LibraryNotFoundError`` naming the places when none has it."""
    for c in _toolpath_candidates():
        if os.path.isfile(c):
            return c
    for name in TOOLPATH_LIBRARY_NAMES:
        try:
            ctypes.CDLL(name)
        except OSError:
            continue
        return name
    raise LibraryNotFoundError(
        "the tool-path library was not found: not next to the package "
        f"({_PACKAGE_DIR}), not where {LIBRARY_ENV} points, and no "
        f"{' or '.join(TOOLPATH_LIBRARY_NAMES)} on the system's library path")


def toolpath_library(path: Optional[str] = None) -> ToolpathLibrary:
    """Loads the tool-path library at path (a file, or a directory holding it), or the one
    find_toolpath_library() finds; once per process and path."""
    return _load_once(find_toolpath_library() if path is None else path, TOOLPATH_LIBRARY_NAMES,
                      _toolpath_loaded, ToolpathLibrary)
