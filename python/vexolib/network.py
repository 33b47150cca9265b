"""The network and its modules, the way a script drives them.

One ``Network`` is open per process at a time (the library keeps one network state): open it
with a start-up, use its modules, and close it, best with ``with``::

    with vexolib.Network("/dev/ttyUSB0", baud=115200) as net:
        for m in net.modules:
            print(m.address, m.kind.label, m.version)
        servo = net.servo(1)
        servo.move_to(4000, velocity=8 << 16, acceleration=1 << 12)
        servo.wait_until_done()

Leaving the ``with`` block, normally or by an exception (Ctrl-C's KeyboardInterrupt
included), brings a running path to rest on the path and closes the port without resetting
any module: the drives hold where they stand, amplifiers on. ``shutdown()`` resets every
module instead.

Accessors (properties) return what a module last reported or what the host last commanded,
without traffic on the line. Commands raise ``CommandError`` when the library returns 0,
with the function, the address and the result. Calls into the library are serialised, so a
second Python thread cannot overlap an exchange.
"""
from __future__ import annotations

import atexit
import math
import os
import threading
import time
import warnings
import weakref
from typing import (
    TYPE_CHECKING,
    Any,
    Dict,
    Iterable,
    Iterator,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
)

from . import capi
from .constants import (
    NETWORK_RATES,
    ModuleKind,
    ServoMode,
    ServoStop,
    StepMode,
)
from .errors import (
    CommandError,
    ModuleKindError,
    NetworkBusyError,
    NetworkClosedError,
    StartupError,
    WaitTimeout,
)

if TYPE_CHECKING:  # pragma: no cover
    from .path import Path
    from .lookahead import LookAheadPath

__all__ = ["Group", "Io", "Module", "Network", "Servo", "ServoGains", "Stepper"]

PortName = Union[str, bytes, "os.PathLike[str]"]

_STARTS = {"init": "VexoInit", "full": "VexoFullInit", "restore": "VexoRestoreNetwork"}
_MAX_MODULES = 32
_EVERY_MODULE = 0xFF
_NO_GROUP = 0xFF
_MOTION_DONE = 0x01  # status byte: a drive's move is complete
_RATES_TEXT = ", ".join(map(str, NETWORK_RATES))

# Serialises calls into the library across Python threads (ctypes releases the GIL).
_call_lock = threading.RLock()
# The one open network of the process, held weakly so that a network dropped without
# close() is still collected (and closed then).
_slot_lock = threading.Lock()
_open_network: Optional["weakref.ref[Network]"] = None


def _the_open_network() -> Optional["Network"]:
    return None if _open_network is None else _open_network()


def _free_slot(network: "Network") -> None:
    global _open_network
    with _slot_lock:
        if _the_open_network() in (network, None):
            _open_network = None


@atexit.register
def _close_at_exit() -> None:
    """A script that ends with its network open stops like one that closes it."""
    net = _the_open_network()
    if net is not None:
        net.close()


def _int(value: Any, what: str) -> int:
    if isinstance(value, float) or isinstance(value, bool):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}")
    try:
        return int(value.__index__())
    except (AttributeError, TypeError):
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def _ranged(value: Any, what: str, low: int, high: int) -> int:
    v = _int(value, what)
    if not low <= v <= high:
        raise ValueError(f"{what} must be {low} to {high}, not {v}")
    return v


def _byte(value: Any, what: str) -> int:
    return _ranged(value, what, 0, 255)


def _number(value: Any, what: str) -> float:
    if isinstance(value, (str, bytes, bool)) or not hasattr(value, "__float__"):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    v = float(value)
    if not math.isfinite(v):
        raise ValueError(f"{what} must be finite, not {v}")
    return v


def _group_address(value: Any) -> int:
    g = _byte(value, "group address")
    if not g & 0x80:
        raise ValueError(f"a group address has bit 7 set (0x80 to 0xFF), not 0x{g:02X}")
    return g


def _check_port_opens(lib: Any, port_name: str) -> None:
    """Raises StartupError naming the reason when the port cannot be opened at all, so that a
    missing device is not reported as a network without modules."""
    with _call_lock:
        handle = lib.SioOpen(port_name, 19200)
        if handle != capi.CONSTANTS["SIO_INVALID_HANDLE"]:
            lib.SioClose(handle)
            return
    reason = ""
    if os.name == "posix":
        try:
            fd = os.open(port_name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            os.close(fd)
        except OSError as e:
            reason = f": {e.strerror}"
    raise StartupError(f"cannot open {port_name}{reason}", function="SioOpen", result=-1)


class Network:
    """A network of modules on one serial port, brought up by a start-up.

    ``Network(port, baud=19200, start="init")`` opens the port and starts the network:

    * ``start="init"`` (``VexoInit``): resets every module, addresses them 1, 2, ... in chain
      order at 19200 baud, identifies them, then switches modules and port to ``baud``;
    * ``start="full"`` (``VexoFullInit``): the same, but first finds modules left at any
      network rate by an earlier run;
    * ``start="restore"`` (``VexoRestoreNetwork``): finds modules still addressed by an
      earlier run at ``baud``, without resetting them.

    ``baud`` is one of 9600, 19200, 57600, 115200. Raises ``StartupError`` when no module
    answered (or the port cannot be opened), ``NetworkBusyError`` while another
    ``Network`` of this process is open.

    Used as a context manager, the network is closed on leaving the block (``close()``),
    whatever ended it: a path still running is brought to rest on the path, and the port is
    closed without resetting any module. The same happens when the script ends or the object
    is collected with the network open. ``shutdown()`` resets every module and closes the
    port. After either, every module, group and path of this network raises
    ``NetworkClosedError``.
    """

    def __init__(
        self,
        port: PortName,
        baud: int = 19200,
        start: str = "init",
        *,
        library: Optional[str] = None,
    ) -> None:
        self._closed = True
        if not isinstance(port, (str, bytes, os.PathLike)):
            raise TypeError(f"port must be a device name (str or path), not {type(port).__name__}")
        port_name = os.fsdecode(port)
        if not port_name or "\0" in port_name:
            raise ValueError(f"port {port_name!r} is not a device name")
        baud = _int(baud, "baud")
        if baud not in NETWORK_RATES:
            raise ValueError(f"baud must be one of {_RATES_TEXT}, not {baud}")
        if not isinstance(start, str) or start not in _STARTS:
            raise ValueError(f"start must be one of {', '.join(map(repr, _STARTS))}, not {start!r}")
        lib = capi.load(library) if library is not None else capi.library()

        global _open_network
        with _slot_lock:
            other = _the_open_network()
            if other is not None:
                raise NetworkBusyError(
                    f"a network is already open on {other.port}: the library keeps one "
                    "network per process; close that one first"
                )
            _open_network = weakref.ref(self)
        try:
            _check_port_opens(lib, port_name)
            function = _STARTS[start]
            with _call_lock:
                count = getattr(lib, function)(port_name, baud)
            if count <= 0:
                raise StartupError(
                    f"{function} on {port_name} at {baud} baud found no module"
                    + ("" if start == "full" else
                       " (modules left at another rate need start='full'; a network closed "
                       "at its rate is found as it stands by start='restore' at that rate)"),
                    function=function,
                    result=count,
                )
        except BaseException:
            _free_slot(self)
            raise
        self._lib = lib
        self._closed = False
        self.port: str = port_name
        self.baud: int = baud
        self.start: str = start
        self._count = min(count, _MAX_MODULES)
        self._path_generation = 0
        self._path: Optional[Any] = None  # the path set up last, brought to rest on close
        self._modules: Dict[int, Module] = {}
        for a in range(1, self._count + 1):
            self._modules[a] = _module_for(self, a, self._lib.VexoGetModType(a))

    # ---- Life cycle ----

    def __enter__(self) -> "Network":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        if not getattr(self, "_closed", True):
            try:
                self.close()
            except Exception:  # pragma: no cover - nothing can be told from a finaliser
                pass

    def close(self) -> None:
        """Brings a path still running to rest on the path (its feed or override set to 0,
        streamed until the axes stand), then closes the port without resetting any module:
        the drives hold where they stand with their amplifiers on, and the modules stay
        addressed at this rate (``start="restore"`` at this rate finds them as they are).
        When the axes cannot be brought to rest that way (the line failed, or a second
        KeyboardInterrupt), the path's group is sent a braking stop, amplifiers on, and a
        RuntimeWarning tells why. Closing a closed network does nothing."""
        if self._closed:
            return
        try:
            path, self._path = self._path, None
            if path is not None:
                path._bring_to_rest()
        finally:
            self._closed = True
            try:
                with _call_lock:
                    port = self._lib.GetComPort()
                    if port != capi.CONSTANTS["SIO_INVALID_HANDLE"]:
                        self._lib.SioClose(port)
            finally:
                _free_slot(self)

    def shutdown(self) -> None:
        """Brings a path still running to rest on the path, as close() does, then resets
        every module, releases the records and closes the port (``VexoShutdown``): the
        amplifiers go off and the positions are lost; an axis without a brake may drop.
        Shutting down a closed network does nothing."""
        if self._closed:
            return
        try:
            path, self._path = self._path, None
            if path is not None:
                path._bring_to_rest()
        finally:
            self._closed = True
            try:
                with _call_lock:
                    self._lib.VexoShutdown()
            finally:
                _free_slot(self)

    @property
    def closed(self) -> bool:
        """True once the network is closed."""
        return self._closed

    def __repr__(self) -> str:
        state = "closed" if self._closed else f"{self._count} modules"
        where = f"{getattr(self, 'port', '?')} at {getattr(self, 'baud', '?')} baud"
        return f"<vexolib.Network {where}, {state}>"

    # ---- Calls into the library ----

    def _call(self, name: str, *args: Any) -> Any:
        if self._closed:
            raise NetworkClosedError(f"the network on {self.port} is closed", function=name)
        with _call_lock:
            return getattr(self._lib, name)(*args)

    def _command(self, name: str, address: Optional[int], *args: Any) -> int:
        """Calls a command; raises CommandError when it returns 0."""
        full = args if address is None else (address,) + args
        result = self._call(name, *full)
        if result == 0:
            raise self._failure(name, address, result)
        return result

    def _failure(self, name: str, address: Optional[int], result: Any) -> CommandError:
        errors = self._lib.GetSioError()
        where = "" if address is None else f" to {_describe_address(address)}"
        if self._lib.GetComPort() == capi.CONSTANTS["SIO_INVALID_HANDLE"]:
            self._lost_port()
            why = "the library closed the port; the network is closed"
        elif errors >= 4:
            why = ("four exchanges in a row failed: the library sends nothing more until the "
                   "network is started again")
        elif errors > 0:
            plural = "s" if errors != 1 else ""
            why = f"no valid status reply ({errors} failed exchange{plural} in a row)"
        else:
            why = "refused by the library or by the module"
        if address is not None and address <= _MAX_MODULES:
            why += f"; status byte 0x{self._lib.VexoGetStat(address):02X}"
        return CommandError(f"{name}{where} failed: {why}", function=name, address=address,
                            result=result)

    def _lost_port(self) -> None:
        self._closed = True
        self._path = None
        _free_slot(self)

    # ---- The module table ----

    @property
    def modules(self) -> Tuple["Module", ...]:
        """Every module the start-up found, in address order: ``Servo``, ``Stepper``, ``Io``
        or ``Module`` objects with ``address``, ``kind``, ``version`` and ``group``."""
        self._check_open()
        return tuple(self._modules.values())

    def __len__(self) -> int:
        return self._count

    def __iter__(self) -> Iterator["Module"]:
        return iter(self.modules)

    def __getitem__(self, address: int) -> "Module":
        """The module at address (1 to the number of modules)."""
        self._check_open()
        a = _ranged(address, "module address", 1, _MAX_MODULES)
        try:
            return self._modules[a]
        except KeyError:
            raise ModuleKindError(
                f"no module at address {a}: the network has {self._count} module"
                f"{'s' if self._count != 1 else ''}", address=a) from None

    def servo(self, address: int) -> "Servo":
        """The servo drive (type 0 or 90) at address; ModuleKindError for another kind."""
        return self._typed(address, Servo, "a servo drive")

    def stepper(self, address: int) -> "Stepper":
        """The stepper drive (type 3) at address; ModuleKindError for another kind."""
        return self._typed(address, Stepper, "a stepper drive")

    def io(self, address: int) -> "Io":
        """The I/O module (type 2) at address; ModuleKindError for another kind."""
        return self._typed(address, Io, "an I/O module")

    def _typed(self, address: int, cls: type, what: str) -> Any:
        m = self[address]
        if not isinstance(m, cls):
            raise ModuleKindError(f"module {m.address} is {m.kind.label}, not {what}",
                                  address=m.address)
        return m

    def _check_open(self) -> None:
        if self._closed:
            raise NetworkClosedError(f"the network on {self.port} is closed")

    # ---- Groups ----

    def group(self, address: int) -> "Group":
        """The group at address (0x80 to 0xFF; 0xFF reaches every module)."""
        self._check_open()
        return Group(self, _group_address(address))

    @property
    def everyone(self) -> "Group":
        """The group address 0xFF, which reaches every module."""
        return self.group(_EVERY_MODULE)

    def make_group(self, address: int, members: Iterable[Union[int, "Module"]],
                   leader: Union[int, "Module", None] = None) -> "Group":
        """Puts each member in the group at address (0x80 to 0xFE), the leader (which must
        be a member) as its leader, and returns the group. Commands to a group with a
        leader read the leader's status reply."""
        g = _group_address(address)
        if g == _EVERY_MODULE:
            raise ValueError("0xFF reaches every module and cannot be made a group")
        mods = [m if isinstance(m, Module) else self[m] for m in members]
        lead = None if leader is None else (leader if isinstance(leader, Module) else self[leader])
        if lead is not None and lead.address not in [m.address for m in mods]:
            raise ValueError(f"the leader, module {lead.address}, is not a member of the group")
        for m in mods:
            if m._net is not self:
                raise ValueError(f"module {m.address} belongs to another network")
            m.join_group(g, leader=lead is not None and m.address == lead.address)
        return Group(self, g)

    # ---- Network-wide commands ----

    def change_baud(self, baud: int) -> None:
        """Switches every module and the port to baud (``VexoChangeBaud`` to 0xFF)."""
        baud = _int(baud, "baud")
        if baud not in NETWORK_RATES:
            raise ValueError(f"baud must be one of {_RATES_TEXT}, not {baud}")
        self._command("VexoChangeBaud", _EVERY_MODULE, baud)
        self.baud = baud

    def send(self, address: int, code: int, data: bytes = b"") -> None:
        """Sends command code (0-15) with up to 15 data bytes to address and reads the
        status reply (``VexoSendCmd``); for commands this package has no method for."""
        a = _byte(address, "address")
        c = _ranged(code, "command code", 0, 15)
        if isinstance(data, (int, str)):
            raise TypeError(f"data must be bytes or a sequence of byte values, not "
                            f"{type(data).__name__}")
        payload = bytes(data)
        if len(payload) > 15:
            raise ValueError(f"a command carries at most 15 data bytes, not {len(payload)}")
        self._command("VexoSendCmd", a, c, payload, len(payload))

    @property
    def failed_exchanges(self) -> int:
        """Consecutive failed exchanges (``GetSioError``, 0 to 4; at 4 nothing is sent)."""
        return self._call("GetSioError")

    def fix_line(self) -> None:
        """Line recovery after a failed exchange (``FixSioError``)."""
        self._call("FixSioError")

    def path(self, x: Union[int, "Servo"], y: Union[int, "Servo", None] = None,
             z: Union[int, "Servo", None] = None, **settings: Any) -> "Path":
        """Sets up the path planner on up to three servo axes; see ``vexolib.Path``."""
        from .path import Path

        return Path(self, x, y, z, **settings)

    def lookahead_path(self, x: Union[int, "Servo"], y: Union[int, "Servo", None] = None,
                       z: Union[int, "Servo", None] = None,
                       **settings: Any) -> "LookAheadPath":
        """Sets up the look-ahead path generator on up to three servo axes; see
        ``vexolib.LookAheadPath``."""
        from .lookahead import LookAheadPath

        return LookAheadPath(self, x, y, z, **settings)


def _describe_address(address: int) -> str:
    if address == _EVERY_MODULE:
        return "every module"
    if address & 0x80:
        return f"group 0x{address:02X}"
    return f"module {address}"


class Module:
    """A module of the network: its address, kind, version, status byte and group, and the
    commands every kind understands."""

    def __init__(self, network: Network, address: int) -> None:
        self._net = network
        self.address = address

    def __repr__(self) -> str:
        if self._net._closed:
            return f"<{type(self).__name__} {self.address} of a closed network>"
        return f"<{type(self).__name__} {self.address}: {self.kind.label}, version {self.version}>"

    def _get(self, name: str, *args: Any) -> Any:
        return self._net._call(name, self.address, *args)

    def _command(self, name: str, *args: Any) -> int:
        return self._net._command(name, self.address, *args)

    @property
    def kind(self) -> ModuleKind:
        """The module's type code, as it reported it."""
        code = self._get("VexoGetModType")
        try:
            return ModuleKind(code)
        except ValueError:
            return ModuleKind.NONE

    @property
    def type_code(self) -> int:
        """The raw module type code (also for types this package does not know)."""
        return self._get("VexoGetModType")

    @property
    def version(self) -> int:
        """Firmware version."""
        return self._get("VexoGetModVer")

    @property
    def status(self) -> int:
        """The last status byte."""
        return self._get("VexoGetStat")

    @property
    def status_items(self) -> int:
        """The items every status reply carries (set with define_status())."""
        return self._get("VexoGetStatItems")

    @property
    def group(self) -> Optional[int]:
        """The module's group address, None when it is in no group."""
        g = self._get("VexoGetGroupAddr")
        return None if g == _NO_GROUP else g

    @property
    def is_leader(self) -> bool:
        """True when the module leads its group."""
        return self.group is not None and self._get("VexoGroupLeader") != 0

    def no_op(self) -> None:
        """Asks for a status reply without doing anything (``VexoNoOp``)."""
        self._command("VexoNoOp")

    def read_status(self, items: int) -> None:
        """One status reply with the given items (``VexoReadStatus``); the lasting item set
        stays."""
        self._command("VexoReadStatus", _byte(items, "items"))

    def define_status(self, items: int) -> None:
        """Sets the items every following status reply carries (``VexoDefineStatus``)."""
        self._command("VexoDefineStatus", _byte(items, "items"))

    def synch_input(self) -> None:
        """Latches the module's inputs (``VexoSynchInput``)."""
        self._command("VexoSynchInput")

    def join_group(self, group: int, leader: bool = False) -> None:
        """Puts the module in group (0x80 to 0xFE), as its leader when leader is true
        (``VexoSetGroupAddr``)."""
        g = _group_address(group)
        self._command("VexoSetGroupAddr", g, 1 if leader else 0)

    def reset(self) -> None:
        """Resets the module and gives it its address again (``VexoResetDevice``)."""
        self._command("VexoResetDevice")


class _Drive(Module):
    """What servo and stepper drives share: the motion-done bit and waiting for it."""

    @property
    def move_done(self) -> bool:
        """Motion-done bit of the last status byte."""
        return bool(self.status & _MOTION_DONE)

    def wait_until_done(self, timeout: float = 10.0, poll: float = 0.02) -> None:
        """Polls the module (no-op) until its status byte reports the move done; raises
        ``WaitTimeout`` after timeout seconds."""
        timeout = _number(timeout, "timeout")
        poll = _number(poll, "poll")
        deadline = time.monotonic() + timeout
        while True:
            self.no_op()
            if self.move_done:
                return
            if time.monotonic() > deadline:
                raise WaitTimeout(f"module {self.address} did not finish its move in {timeout:g} s",
                                  address=self.address)
            time.sleep(poll)


class ServoGains(NamedTuple):
    """A servo's gain block, in the order of the gain command."""

    gain1: int
    gain2: int
    gain3: int
    gain4: int
    gain5: int
    gain6: int
    gain7: int
    servo_rate: int  # servo loop period in base ticks
    gain9: int


class Servo(_Drive):
    """A servo drive (module type 0 or 90).

    Positions are in encoder counts; velocities and accelerations of a trajectory are 16.16
    fixed point counts per servo tick (and per tick squared): 65536 is one count per tick.
    """

    # Reported values.
    @property
    def position(self) -> int:
        """Last reported position, counts (status item 0x01)."""
        return self._get("ServoGetPos")

    @property
    def ad(self) -> int:
        """Last reported A/D value (item 0x02)."""
        return self._get("ServoGetAD10")

    @property
    def velocity(self) -> int:
        """Last reported velocity, counts per servo tick (item 0x04)."""
        return self._get("ServoGetVel")

    @property
    def aux(self) -> int:
        """Last reported auxiliary status byte (item 0x08)."""
        return self._get("ServoGetAux")

    @property
    def home(self) -> int:
        """Last reported home position, counts (item 0x10)."""
        return self._get("ServoGetHome")

    @property
    def position_error(self) -> int:
        """Last reported position error, counts (item 0x40; versions above 4 and type 90)."""
        return self._get("ServoGetPError")

    @property
    def inports(self) -> Tuple[int, int, int]:
        """Input ports 1 to 3 (item 0x80, versions 60 to 69)."""
        return (self._get("ServoGetInport1"), self._get("ServoGetInport2"),
                self._get("ServoGetInport3"))

    @property
    def path_points(self) -> int:
        """Path points waiting in the module (item 0x80 in path mode, versions 70 to 79)."""
        return self._get("ServoGetNPoints")

    @property
    def path_position(self) -> int:
        """The last point sent into the servo's point stream, counts (``ServoGetPathPos``):
        where it stands once it has taken every point it was sent."""
        return self._get("ServoGetPathPos")

    # Commanded values.
    @property
    def commanded_position(self) -> int:
        """Position of the last trajectory, counts."""
        return self._get("ServoGetCmdPos")

    @property
    def commanded_velocity(self) -> int:
        """Velocity of the last trajectory, 16.16 counts per servo tick."""
        return self._get("ServoGetCmdVel")

    @property
    def commanded_acceleration(self) -> int:
        """Acceleration of the last trajectory, 16.16 counts per servo tick squared."""
        return self._get("ServoGetCmdAcc")

    @property
    def commanded_pwm(self) -> int:
        """PWM value of the last trajectory that sent one without velocity."""
        return self._get("ServoGetCmdPwm")

    @property
    def commanded_adc(self) -> int:
        """PWM value of the last trajectory that sent one with velocity (16 bits)."""
        return self._get("ServoGetCmdAdc10")

    @property
    def outports(self) -> Tuple[int, int, int, int]:
        """Output ports 1 to 4 as last commanded."""
        return (self._get("ServoGetOutport1"), self._get("ServoGetOutport2"),
                self._get("ServoGetOutport3"), self._get("ServoGetOutport4"))

    @property
    def io_control(self) -> int:
        """The I/O control byte as last sent (bit 0x40: fast path)."""
        return self._get("ServoGetIoCtrl")

    @property
    def home_control(self) -> int:
        """The homing control byte as last sent."""
        return self._get("ServoGetHomeCtrl")

    @property
    def stop_control(self) -> int:
        """The stop byte as last sent."""
        return self._get("ServoGetStopCtrl")

    @property
    def move_control(self) -> int:
        """The mode byte of the last trajectory."""
        return self._get("ServoGetMoveCtrl")

    @property
    def servo_init(self) -> int:
        """Power-up flag of the stored settings (versions 60 to 69)."""
        return self._get("ServoGetServoInit")

    @property
    def sd_mode(self) -> int:
        """Step-and-direction mode of the stored settings (versions 60 to 69)."""
        return self._get("ServoGetSDMode")

    @property
    def gains(self) -> ServoGains:
        """The gain block as last sent (or read from the module's stored settings)."""
        import ctypes

        i16 = [ctypes.c_int16() for _ in range(5)]
        u8 = [ctypes.c_uint8() for _ in range(4)]
        self._get("ServoGetGain", ctypes.byref(i16[0]), ctypes.byref(i16[1]),
                  ctypes.byref(i16[2]), ctypes.byref(i16[3]), ctypes.byref(u8[0]),
                  ctypes.byref(u8[1]), ctypes.byref(i16[4]), ctypes.byref(u8[2]),
                  ctypes.byref(u8[3]))
        return ServoGains(i16[0].value, i16[1].value, i16[2].value, i16[3].value, u8[0].value,
                          u8[1].value, i16[4].value, u8[2].value, u8[3].value)

    # Commands.
    def set_gains(self, gain1: int, gain2: int, gain3: int, gain4: int, gain5: int,
                  gain6: int, gain7: int, servo_rate: int = 1, gain9: int = 0) -> None:
        """Sends the gain block (``ServoSetGain``): gain1-gain4 and gain7 are 16-bit signed,
        gain5, gain6, servo_rate (1 to 255) and gain9 bytes. ``set_gains(*servo.gains)``
        sends the stored block again."""
        s16 = lambda v, n: _ranged(v, n, -32768, 32767)  # noqa: E731
        self._command("ServoSetGain", s16(gain1, "gain1"), s16(gain2, "gain2"),
                      s16(gain3, "gain3"), s16(gain4, "gain4"), _byte(gain5, "gain5"),
                      _byte(gain6, "gain6"), s16(gain7, "gain7"),
                      _ranged(servo_rate, "servo_rate", 1, 255), _byte(gain9, "gain9"))

    def load_trajectory(self, mode: int, position: int = 0, velocity: int = 0,
                        acceleration: int = 0, pwm: int = 0) -> None:
        """Sends a trajectory (``ServoLoadTraj10``). mode is a ``ServoMode`` combination:
        POSITION, VELOCITY, ACCELERATION and PWM select the fields sent; SERVO_ON,
        VELOCITY_MODE, REVERSE and START_NOW travel in the mode byte. position in counts,
        velocity and acceleration 16.16 fixed point per servo tick, pwm 0 to 255 (16 bits on
        type 90 modules of version 2 or more)."""
        i32 = lambda v, n: _ranged(v, n, -(1 << 31), (1 << 31) - 1)  # noqa: E731
        self._command("ServoLoadTraj10", _byte(mode, "mode"), i32(position, "position"),
                      i32(velocity, "velocity"), i32(acceleration, "acceleration"),
                      _ranged(pwm, "pwm", 0, 0xFFFF))

    def move_to(self, position: int, velocity: int, acceleration: int, *,
                start: bool = True) -> None:
        """A trapezoidal move to position (counts) with the servo on, at velocity and
        acceleration (16.16 fixed point per servo tick); starts at once unless start is
        false (then start_motion() starts it)."""
        mode = ServoMode.POSITION | ServoMode.VELOCITY | ServoMode.ACCELERATION | ServoMode.SERVO_ON
        if start:
            mode |= ServoMode.START_NOW
        if _int(velocity, "velocity") <= 0 or _int(acceleration, "acceleration") <= 0:
            raise ValueError("a move needs a velocity and an acceleration above 0")
        self.load_trajectory(mode, position, velocity, acceleration)

    def start_motion(self) -> None:
        """Starts a loaded trajectory (``ServoStartMotion``)."""
        self._command("ServoStartMotion")

    def stop(self, stop: int = ServoStop.AMPLIFIER_ON | ServoStop.BRAKE) -> None:
        """Sends a stop byte (``ServoStopMotor``), a ``ServoStop`` combination; by default
        the motor decelerates to a stop and stays powered."""
        self._command("ServoStopMotor", _byte(stop, "stop"))

    def enable(self) -> None:
        """Turns the amplifier on (stop byte AMPLIFIER_ON)."""
        self.stop(ServoStop.AMPLIFIER_ON)

    def reset_position(self) -> None:
        """Sets the position counter to 0 (``ServoResetPos``)."""
        self._command("ServoResetPos")

    def reset_relative_home(self) -> None:
        """Sets the position relative to the home position (``ServoResetRelHome``)."""
        self._command("ServoResetRelHome")

    def clear_bits(self) -> None:
        """Clears the sticky status bits (``ServoClearBits``)."""
        self._command("ServoClearBits")

    def set_homing(self, home_control: int) -> None:
        """Sends the homing control byte (``ServoSetHoming``)."""
        self._command("ServoSetHoming", _byte(home_control, "home_control"))

    def set_outputs(self, io_control: int, out1: int = 0, out2: int = 0, out3: int = 0,
                    out4: int = 0) -> None:
        """Sends the I/O control byte; its bits 0x10, 0x20, 0x40, 0x80 select which output
        ports 1-4 are sent (``ServoSetOutputs``)."""
        self._command("ServoSetOutputs", _byte(io_control, "io_control"), _byte(out1, "out1"),
                      _byte(out2, "out2"), _byte(out3, "out3"), _byte(out4, "out4"))

    def eeprom_control(self, flags: int, b1: int = 0, b2: int = 0, b3: int = 0,
                       b4: int = 0) -> None:
        """Stored settings of versions 60 to 69 (``ServoEEPROMCtrl``): flags 0 reads the
        whole block into the record; bits 0x02, 0x08, 0x20 refresh parts of it before the
        control byte is sent; bit 0x10 sends b1-b4 too."""
        self._command("ServoEEPROMCtrl", _byte(flags, "flags"), _byte(b1, "b1"), _byte(b2, "b2"),
                      _byte(b3, "b3"), _byte(b4, "b4"))

    # Path points (versions 70 to 79); the planner (Network.path) does all this itself.
    def set_fast_path(self, on: bool) -> None:
        """Switches the fast path on or off (``ServoSetFastPath``)."""
        self._command("ServoSetFastPath", 1 if on else 0)

    def init_path(self) -> None:
        """Anchors the point stream at the position plus position error (``ServoInitPath``)."""
        self._get("ServoInitPath")

    def add_path_points(self, points: Sequence[int], flag: bool = False) -> None:
        """Sends up to 7 absolute path points (``ServoAddPathPoints``); a step the point word
        cannot carry raises CommandError and sends nothing."""
        pts = [_ranged(p, "a path point", -(1 << 31), (1 << 31) - 1) for p in points]
        if len(pts) > capi.CONSTANTS["PathPointsPerBatch"]:
            raise ValueError(f"a batch carries at most {capi.CONSTANTS['PathPointsPerBatch']} "
                             f"points, not {len(pts)}")
        self._command("ServoAddPathPoints", len(pts), pts, 1 if flag else 0)

    def start_path_mode(self) -> None:
        """Starts path mode (``ServoStartPathMode``)."""
        self._command("ServoStartPathMode")


class Stepper(_Drive):
    """A stepper drive (module type 3). Positions in steps; step periods in microseconds per
    step; speeds and accelerations as the module's rate bytes (see ``step_range``)."""

    @property
    def position(self) -> int:
        """Last reported position, steps (status item 0x01)."""
        return self._get("StepGetPos")

    @property
    def ad(self) -> int:
        """Last reported A/D value (item 0x02)."""
        return self._get("StepGetAD")

    @property
    def step_time(self) -> int:
        """Last reported step time (item 0x04)."""
        return self._get("StepGetStepTime")

    @property
    def input_byte(self) -> int:
        """Last reported input byte (item 0x08)."""
        return self._get("StepGetInbyte")

    @property
    def home(self) -> int:
        """Last reported home position, steps (item 0x10)."""
        return self._get("StepGetHome")

    @property
    def io_byte(self) -> int:
        """Last reported I/O byte (item 0x40)."""
        return self._get("StepGetIObyte")

    @property
    def commanded_position(self) -> int:
        """Position of the last move, steps."""
        return self._get("StepGetCmdPos")

    @property
    def commanded_speed(self) -> int:
        """Speed byte of the last move."""
        return self._get("StepGetCmdSpeed")

    @property
    def commanded_acceleration(self) -> int:
        """Acceleration byte of the last move."""
        return self._get("StepGetCmdAcc")

    @property
    def commanded_step_time(self) -> int:
        """Step time of the last move that sent one."""
        return self._get("StepGetCmdST")

    @property
    def step_period(self) -> float:
        """Step period of the last unprofiled move, microseconds per step."""
        return self._get("StepGetStepPeriod")

    @property
    def move_mode(self) -> int:
        """Mode byte of the last move."""
        return self._get("StepGetMvMode")

    @property
    def min_speed(self) -> int:
        """Minimum speed byte as last sent."""
        return self._get("StepGetMinSpeed")

    @property
    def stop_control(self) -> int:
        """Stop control byte as last sent."""
        return self._get("StepGetStopCtrl")

    @property
    def outputs(self) -> int:
        """Output byte as last sent."""
        return self._get("StepGetOutputs")

    @property
    def home_control(self) -> int:
        """Homing control byte as last sent."""
        return self._get("StepGetHomeCtrl")

    @property
    def control_mode(self) -> int:
        """Control mode byte as last sent; its low two bits select the step range."""
        return self._get("StepGetCtrlMode")

    @property
    def run_current(self) -> int:
        """Run current byte as last sent."""
        return self._get("StepGetRunCurrent")

    @property
    def hold_current(self) -> int:
        """Hold current byte as last sent."""
        return self._get("StepGetHoldCurrent")

    @property
    def thermal_limit(self) -> int:
        """Thermal limit byte as last sent."""
        return self._get("StepGetThermLimit")

    @property
    def emergency_acceleration(self) -> int:
        """Emergency acceleration byte as last sent."""
        return self._get("StepGetEmAcc")

    @property
    def step_range(self) -> int:
        """Step-rate range 0 to 3 that the control mode selects (3 minus its low two bits)."""
        return 3 - (self.control_mode & 3)

    def set_params(self, control_mode: int, min_speed: int, run_current: int,
                   hold_current: int, thermal_limit: int, emergency_acceleration: int) -> None:
        """Sends the drive parameters, all bytes (``StepSetParam``)."""
        self._command("StepSetParam", _byte(control_mode, "control_mode"),
                      _byte(min_speed, "min_speed"), _byte(run_current, "run_current"),
                      _byte(hold_current, "hold_current"), _byte(thermal_limit, "thermal_limit"),
                      _byte(emergency_acceleration, "emergency_acceleration"))

    def load_trajectory(self, mode: int, position: int = 0, speed: int = 1,
                        acceleration: int = 1, step_time: int = 0) -> None:
        """Sends a move (``StepLoadTraj``); mode a ``StepMode`` combination selecting the
        fields sent. speed and acceleration are rate bytes (speed x 25, 50, 100 or 200
        steps/s by range); 0 is sent as 1."""
        self._command("StepLoadTraj", _byte(mode, "mode"),
                      _ranged(position, "position", -(1 << 31), (1 << 31) - 1),
                      _byte(speed, "speed"), _byte(acceleration, "acceleration"),
                      _ranged(step_time, "step_time", 0, 0xFFFF))

    def move_to(self, position: int, speed: int, acceleration: int) -> None:
        """A profiled move to position (steps) at speed and acceleration (rate bytes)."""
        self.load_trajectory(StepMode.POSITION | StepMode.SPEED | StepMode.ACCELERATION,
                             position, speed, acceleration)

    def move_unprofiled(self, position: int, period: float, mode: int = StepMode.POSITION) -> None:
        """A move at a constant step period in microseconds (``StepLoadUnprofiledTraj``).
        The period must lie within the range's bounds, max_step_period(r) to
        min_step_period(r); ValueError otherwise."""
        p = _number(period, "period")
        r = self.step_range
        low, high = self._net._call("MaxStepPeriod", r), self._net._call("MinStepPeriod", r)
        if not low <= p <= high:
            raise ValueError(
                f"period must be {low:.1f} to {high:.1f} us in step range {r}, not {p:g}")
        self._command("StepLoadUnprofiledTraj", _byte(mode, "mode"),
                      _ranged(position, "position", -(1 << 31), (1 << 31) - 1), p)

    def reset_position(self) -> None:
        """Sets the position counter to 0 (``StepResetPos``)."""
        self._command("StepResetPos")

    def stop(self, stop_control: int) -> None:
        """Sends the stop control byte (``StepStopMotor``)."""
        self._command("StepStopMotor", _byte(stop_control, "stop_control"))

    def set_outputs(self, outputs: int) -> None:
        """Sends the output byte (``StepSetOutputs``)."""
        self._command("StepSetOutputs", _byte(outputs, "outputs"))

    def set_homing(self, home_control: int) -> None:
        """Sends the homing control byte (``StepSetHoming``)."""
        self._command("StepSetHoming", _byte(home_control, "home_control"))


class Io(Module):
    """An I/O module (type 2): twelve pins, each an input (direction bit set) or an output,
    three A/D channels, two PWM outputs and a timer. Bit numbers are 0 to 15."""

    def _bits(self, name: str) -> int:
        word = 0
        for b in range(16):
            word |= (self._get(name, b) & 1) << b
        return word

    @property
    def inputs(self) -> int:
        """Input bits as last reported, as a 16-bit word (status item 0x01)."""
        return self._bits("IoInBitVal")

    def input(self, bit: int) -> bool:
        """One input bit as last reported."""
        return bool(self._get("IoInBitVal", _ranged(bit, "bit", 0, 15)))

    @property
    def synch_inputs(self) -> int:
        """Input bits latched by the last synch_input(), as last reported (item 0x40)."""
        return self._bits("IoInBitSVal")

    @property
    def outputs(self) -> int:
        """Output word as last commanded."""
        return self._get("IoGetOutputs")

    def output(self, bit: int) -> bool:
        """One output bit as last commanded."""
        return bool(self._get("IoOutBitVal", _ranged(bit, "bit", 0, 15)))

    @property
    def directions(self) -> int:
        """Direction word: a set bit is an input."""
        return self._bits("IoGetBitDir")

    @property
    def adc(self) -> Tuple[int, int, int]:
        """A/D channels 0 to 2 as last reported (items 0x02, 0x04, 0x08)."""
        return (self._get("IoGetADCVal", 0), self._get("IoGetADCVal", 1),
                self._get("IoGetADCVal", 2))

    @property
    def pwm(self) -> Tuple[int, int]:
        """The two PWM values as last commanded."""
        return self._get("IoGetPWMVal", 0), self._get("IoGetPWMVal", 1)

    @property
    def timer_mode(self) -> int:
        """Timer mode as last sent (0: the timer stands)."""
        return self._get("IoGetTimerMode")

    @property
    def timer(self) -> int:
        """Timer value as last reported (item 0x10)."""
        return self._get("IoGetTimerVal")

    @property
    def synch_timer(self) -> int:
        """Timer value latched by the last synch_input() (item 0x80)."""
        return self._get("IoGetTimerSVal")

    def set_outputs(self, outputs: int) -> None:
        """Sets the output word (``IoSetOutputs``); bits beyond the module's outputs (0-11
        on version 1, 0-6 on others) are dropped."""
        self._command("IoSetOutputs", _ranged(outputs, "outputs", 0, 0xFFFF))

    def set_output(self, bit: int, on: bool = True) -> None:
        """Sets (or clears) one output bit (``IoSetOutBit``, ``IoClrOutBit``); bits 0-11 on
        version 1, 0-6 on others."""
        self._command("IoSetOutBit" if on else "IoClrOutBit", _ranged(bit, "bit", 0, 15))

    def set_direction(self, bit: int, output: bool) -> None:
        """Makes a pin an output or an input (``IoBitDirOut``, ``IoBitDirIn``)."""
        self._command("IoBitDirOut" if output else "IoBitDirIn", _ranged(bit, "bit", 0, 15))

    def set_pwm(self, pwm1: int, pwm2: int) -> None:
        """Sets the two PWM values (``IoSetPWMVal``)."""
        self._command("IoSetPWMVal", _byte(pwm1, "pwm1"), _byte(pwm2, "pwm2"))

    def set_synch_output(self, outputs: int, pwm1: int, pwm2: int) -> None:
        """Stages outputs and PWM values for the next synch_output() (``IoSetSynchOutput``)."""
        self._command("IoSetSynchOutput", _ranged(outputs, "outputs", 0, 0xFFFF),
                      _byte(pwm1, "pwm1"), _byte(pwm2, "pwm2"))

    def synch_output(self) -> None:
        """Applies the staged outputs (``IOSynchOutput``)."""
        self._command("IOSynchOutput")

    def set_timer_mode(self, mode: int) -> None:
        """Sets the timer mode (``IoSetTimerMode``); 0 stops the timer."""
        self._command("IoSetTimerMode", _byte(mode, "mode"))


class Group:
    """A group address (0x80 to 0xFF): one packet reaches every member. Only the leader
    answers; a group without a leader gets no reply read (and a 60 ms pause)."""

    def __init__(self, network: Network, address: int) -> None:
        self._net = network
        self.address = address

    def __repr__(self) -> str:
        return f"<vexolib.Group 0x{self.address:02X}>"

    @property
    def members(self) -> Tuple[Module, ...]:
        """The modules whose group is this address (for 0xFF: every module)."""
        mods = self._net.modules
        if self.address == _EVERY_MODULE:
            return mods
        return tuple(m for m in mods if m.group == self.address)

    @property
    def leader(self) -> Optional[Module]:
        """The member that answers for the group, None without one (and for 0xFF)."""
        for m in self.members:
            if self.address != _EVERY_MODULE and m.is_leader:
                return m
        return None

    def _command(self, name: str, *args: Any) -> None:
        self._net._command(name, self.address, *args)

    def no_op(self) -> None:
        """A status reply from the leader, if any (``VexoNoOp``)."""
        self._command("VexoNoOp")

    def synch_input(self) -> None:
        """Latches the inputs of every member (``VexoSynchInput``)."""
        self._command("VexoSynchInput")

    def synch_output(self) -> None:
        """Applies the staged outputs of the I/O members (``IOSynchOutput``)."""
        self._command("IOSynchOutput")

    def start_motion(self) -> None:
        """Starts the loaded trajectories of the servo members (``ServoStartMotion``)."""
        self._command("ServoStartMotion")

    def start_path_mode(self) -> None:
        """Starts path mode on the servo members (``ServoStartPathMode``)."""
        self._command("ServoStartPathMode")

    def stop_servos(self, stop: int = ServoStop.AMPLIFIER_ON | ServoStop.BRAKE) -> None:
        """Sends a stop byte to the servo members (``ServoStopMotor``)."""
        self._command("ServoStopMotor", _byte(stop, "stop"))

    def stop_steppers(self, stop_control: int) -> None:
        """Sends a stop control byte to the stepper members (``StepStopMotor``)."""
        self._command("StepStopMotor", _byte(stop_control, "stop_control"))

    def reset_servo_positions(self) -> None:
        """Sets the position counters of the servo members to 0 (``ServoResetPos``)."""
        self._command("ServoResetPos")

    def reset_stepper_positions(self) -> None:
        """Sets the position counters of the stepper members to 0 (``StepResetPos``)."""
        self._command("StepResetPos")

    def clear_servo_bits(self) -> None:
        """Clears the sticky status bits of the servo members (``ServoClearBits``)."""
        self._command("ServoClearBits")


def _module_for(network: Network, address: int, code: int) -> Module:
    if code in (ModuleKind.SERVO, ModuleKind.SERVO90):
        return Servo(network, address)
    if code == ModuleKind.STEPPER:
        return Stepper(network, address)
    if code == ModuleKind.IO:
        return Io(network, address)
    return Module(network, address)
