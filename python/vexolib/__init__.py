"""vexolib: motion-control modules on a serial line, from Python.

A network of servo drives, stepper drives and I/O modules on one multi-drop serial line,
driven through the vexolib shared library::

    import vexolib

    with vexolib.simulate("servo:75,servo:75,step:1,io:1") as port:   # no hardware needed
        with vexolib.Network(port, baud=115200) as net:
            for m in net.modules:
                print(m.address, m.kind.label, m.version)
            net.servo(1).move_to(4000, velocity=8 << 16, acceleration=1 << 12)
            net.servo(1).wait_until_done()

The parts:

* ``Network``: start-up, the module table, groups, shutdown (a context manager);
* ``Servo``, ``Stepper``, ``Io``: accessors as properties, commands as methods;
* ``Path``: the coordinated path planner on up to three servo axes;
* ``LookAheadPath``: the look-ahead path generator on the same axes, corners slowed
  instead of stopped, rests and holds in one stream;
* ``ToolPath``: G-code files read, checked, prepared and run on the look-ahead generator,
  through the tool-path library (``toolpath``);
* ``simulate``: the module simulator, so that scripts run without hardware;
* ``capi``: every C function with its exact prototype, for what the rest does not cover;
* ``steprate``: the stepper's step-rate conversions.

The shared library is found next to this package, else through ``VEXOLIB_PATH`` (the
library or its directory), else on the system's library path; the simulator next to this
package, else through ``VEXO_SIM_PATH``, else on ``PATH``.
"""
from . import capi, steprate, toolpath
from .constants import (
    NETWORK_RATES,
    PATH_RATES,
    IoItem,
    ModuleKind,
    ServoItem,
    ServoMode,
    ServoStop,
    StepItem,
    StepMode,
)
from .errors import (
    CommandError,
    LibraryNotFoundError,
    ModuleKindError,
    NetworkBusyError,
    NetworkClosedError,
    PathError,
    PathGeometryError,
    QueueFullError,
    SimulatorError,
    StartupError,
    TangentBreakError,
    VexoError,
    WaitTimeout,
)
from .network import Group, Io, Module, Network, Servo, ServoGains, Stepper
from .lookahead import LookAheadPath, LookLimits, LookProgress
from .path import Path, Progress
from .sim import simulate
from .toolpath import ToolPath, ToolPathError

__version__ = "0.1.0"

__all__ = [
    "CommandError", "Group", "Io", "IoItem", "LibraryNotFoundError", "LookAheadPath",
    "LookLimits", "LookProgress", "Module", "ModuleKind",
    "ModuleKindError", "NETWORK_RATES", "Network", "NetworkBusyError", "NetworkClosedError",
    "PATH_RATES", "Path", "PathError", "PathGeometryError", "Progress", "QueueFullError",
    "Servo", "ServoGains", "ServoItem", "ServoMode", "ServoStop", "SimulatorError",
    "StartupError", "StepItem", "StepMode", "Stepper", "TangentBreakError", "ToolPath",
    "ToolPathError", "VexoError", "WaitTimeout", "capi", "simulate", "steprate", "toolpath",
]
