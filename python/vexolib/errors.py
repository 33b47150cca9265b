"""Exceptions of the vexolib package.

Every failure the library reports becomes a ``VexoError`` subclass that carries the C
function, the module address it was called for and what the function returned. Wrong
arguments raise the usual ``TypeError`` and ``ValueError`` before anything reaches the
library.
"""
from __future__ import annotations

from typing import Any, Optional

__all__ = [
    "CommandError",
    "LibraryNotFoundError",
    "ModuleKindError",
    "NetworkBusyError",
    "NetworkClosedError",
    "PathError",
    "PathGeometryError",
    "QueueFullError",
    "SimulatorError",
    "StartupError",
    "TangentBreakError",
    "VexoError",
    "WaitTimeout",
]


class VexoError(Exception):
    """A failure reported by the library or found by this package.

    Attributes: ``function`` (the C function that failed, or None), ``address`` (the module
    or group address it was called for, or None) and ``result`` (what it returned, or None).
    """

    def __init__(
        self,
        message: str,
        *,
        function: Optional[str] = None,
        address: Optional[int] = None,
        result: Any = None,
    ) -> None:
        super().__init__(message)
        self.function = function
        self.address = address
        self.result = result


class LibraryNotFoundError(VexoError, ImportError):
    """The shared library (or the simulator program) cannot be found or loaded."""


class SimulatorError(VexoError):
    """The simulator program could not be started or stopped."""


class StartupError(VexoError):
    """A start-up found no module (or could not open the port)."""


class NetworkBusyError(VexoError):
    """A second network was opened while one is open: the library keeps one network per
    process."""


class NetworkClosedError(VexoError):
    """The network was closed; its modules, groups and paths can no longer be used."""


class ModuleKindError(VexoError):
    """The address does not hold a module of the kind asked for."""


class CommandError(VexoError):
    """A command failed: no valid status reply, the module reported an error, the library
    refused to send (four failures in a row, or a value the module cannot take)."""


class WaitTimeout(VexoError, TimeoutError):
    """A module did not reach the awaited state in time."""


class PathError(VexoError):
    """The path planner refused a set-up, a segment or a streaming step."""


class TangentBreakError(PathError):
    """A segment turns from the one before by more than the tangent tolerance."""


class QueueFullError(PathError):
    """The segment queue is full; wait for segments to be used up while the path runs."""


class PathGeometryError(PathError):
    """A segment with a non-finite coordinate, an inconsistent arc or a size beyond range."""
