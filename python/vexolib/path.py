"""The coordinated path planner: up to three servo axes following queued lines and arcs.

    path = net.path(1, 2, scale=100.0, rate=60, accel=500.0)   # X servo 1, Y servo 2
    path.feed = 20.0                 # user units per second
    path.clear((0, 0))               # a new path starting at the origin
    path.line((10, 0))
    path.arc((20, 10), center=(10, 10))
    print(f"{path.time:.1f} s")
    path.run(progress=lambda p: print(p.segment, p.remaining))

User units are whatever the scales say: a scale is counts per user unit, so a scale of 100
with millimetres makes a millimetre 100 encoder counts. The path is placed where the axes
stand when it starts: its start point lies on the axes' positions.
"""
from __future__ import annotations

import math
import time
import warnings
from typing import Any, Callable, Iterator, NamedTuple, Optional, Sequence, Tuple, Union

from . import capi
from .constants import PATH_RATES, ServoStop
from .errors import (
    CommandError,
    ModuleKindError,
    PathError,
    PathGeometryError,
    QueueFullError,
    TangentBreakError,
    WaitTimeout,
)
from .network import Module, Network, Servo, _group_address, _int, _number

__all__ = ["Path", "Progress"]

Point = Sequence[float]

_INT32_MAX = 2**31 - 1
_PATH_MODE = capi.CONSTANTS["ServoAuxPathMode"]
_SETTLE_SLACK = 5.0  # seconds allowed beyond the buffered points for the axes to finish
_REST_POLL = 0.005  # seconds between top-ups while a closing network brings a path to rest


class Progress(NamedTuple):
    """Where a running path is.

    segment: index of the segment in work, None once every point is sent; queued: segments
    from the one in work to the last queued; velocity: speed in percent of the feedrate;
    remaining: seconds until the axes reach the end; done: the axes have finished.
    """

    segment: Optional[int]
    queued: int
    velocity: int
    remaining: float
    done: bool = False


def _point(p: Any, what: str) -> Tuple[float, float, float]:
    if isinstance(p, (str, bytes)) or not hasattr(p, "__len__"):
        raise TypeError(f"{what} must be a sequence of 1 to 3 numbers, not {type(p).__name__}")
    if not 1 <= len(p) <= 3:
        raise ValueError(f"{what} must have 1 to 3 coordinates, not {len(p)}")
    c = [_number(v, what) for v in p] + [0.0] * (3 - len(p))
    return c[0], c[1], c[2]


def _axis(net: Network, axis: Any, name: str) -> int:
    if axis is None:
        return 0
    if isinstance(axis, Module):
        if axis._net is not net:
            raise ValueError(f"the {name} axis belongs to another network")
        a = axis.address
    else:
        a = _int(axis, f"{name} axis")
    net.servo(a)  # raises for an address that holds no servo
    return a


class _PathAxes:
    """What the planner and the look-ahead generator share: the axes, scales, path rate,
    group and buffer of ``SetPathParams``, and the wait for the axes to run out their points.
    The set-up is checked on construction; ``_set_up`` sends it."""

    def __init__(self, network: Network, x: Union[int, Servo], y: Union[int, Servo, None],
                 z: Union[int, Servo, None], scale: Union[float, Sequence[float]], rate: int,
                 group: int, buffer: int) -> None:
        if not isinstance(network, Network):
            raise TypeError("a path needs a vexolib.Network")
        network._check_open()
        if x is None:
            raise ValueError("a path needs an X axis")
        if z is not None and y is None:
            raise ValueError("a Z axis needs a Y axis")
        axes = [_axis(network, x, "X"), _axis(network, y, "Y"), _axis(network, z, "Z")]
        used = [a for a in axes if a]
        if len(set(used)) != len(used):
            raise ValueError("each axis must be a different servo")
        for a in used:
            v = network._call("VexoGetModVer", a)
            if not network._call("VexoHasPathMode", network._call("VexoGetModType", a), v):
                raise ModuleKindError(f"servo {a} has version {v}; path mode needs 70 to 79",
                                      address=a)
        if isinstance(scale, (int, float)) and not isinstance(scale, bool):
            scales = [float(scale)] * 3
        else:
            scales = list(_point(scale, "scale"))
        for a, s in zip(axes, scales):
            if a and (not math.isfinite(s) or s == 0.0):
                raise ValueError(f"the scale of axis {a} must be finite and not 0, not {s}")
        rate = _int(rate, "rate")
        if rate not in PATH_RATES:
            raise ValueError(f"rate must be 30, 60 or 120 points per second, not {rate}")
        g = _group_address(group)
        if g == 0xFF:
            raise ValueError("the axes need a group of their own (0x80 to 0xFE)")
        most = capi.CONSTANTS["PathServoBuffer"]
        buffer = _int(buffer, "buffer")
        if not 1 <= buffer <= most:
            raise ValueError(f"buffer must be 1 to {most} points, not {buffer}")

        self._net = network
        self._generation = -1
        self._buffer = buffer
        self.axes: Tuple[int, ...] = tuple(a for a in axes)
        self.scales: Tuple[float, float, float] = (scales[0], scales[1], scales[2])
        self.rate = rate
        self.group = g
        self._tick = 1e6 / PATH_RATES[rate]

    def _set_up(self, accel: float, decel: float) -> None:
        """Sends the set-up (``SetPathParams``); this path replaces any path before it."""
        a = self.axes
        r = self._net._call("SetPathParams", self.rate, self._buffer, a[0], a[1], a[2],
                            self.group, *self.scales, accel, decel)
        if r != 0:
            why = {-1: "an axis is missing or not a servo", -2: "a value is out of range",
                   -3: "the axes did not answer the set-up"}.get(r, "refused")
            raise PathError(f"SetPathParams: {why}", function="SetPathParams", result=r)
        self._net._path_generation += 1
        self._generation = self._net._path_generation
        self._net._path = self
        self._streaming = False  # points were sent since the queue was last begun

    def _call(self, name: str, *args: Any) -> Any:
        if self._net._path_generation != self._generation and not self._net.closed:
            raise PathError("this path was replaced by a newer path set-up", function=name)
        return self._net._call(name, *args)

    def _buffered(self) -> float:
        """Seconds of points waiting in the X servo at its last status reply."""
        return self._net._call("ServoGetNPoints", self.axes[0]) / self._tick

    def _axes_busy(self) -> bool:
        """Asks each axis for its status: True while one has points left or runs path
        mode."""
        busy = False
        for a in self.axes:
            if not a:
                continue
            self._net._command("VexoNoOp", a)
            if self._net._call("ServoGetNPoints", a) or \
                    self._net._call("ServoGetAux", a) & _PATH_MODE:
                busy = True
        return busy

    def _still_running(self) -> bool:
        """_axes_busy for bringing the path to rest: a lost reply counts as busy, so that
        one bad exchange does not give up the stop on the path; the library's own limit of
        failures in a row still ends it."""
        try:
            return self._axes_busy()
        except CommandError:
            if self._net._call("GetSioError") >= 3:
                raise
            return True

    def _lost_reply(self, result: int) -> bool:
        """True when a streaming call's -2 is a lost reply that the next call may make up
        for (fewer than three failed exchanges in a row)."""
        return result == -2 and self._net._call("GetSioError") < 3

    def _finish_deadline(self) -> float:
        """When the axes must have run out the points they hold."""
        return time.monotonic() + self._buffered() + _SETTLE_SLACK

    def _bring_to_rest(self) -> None:
        """For a closing network: when the axes still run this path, brakes them to rest on
        the path (_brake_on_path) and waits until they stand with no point left. If that
        fails (a failed exchange, a time-out, a second KeyboardInterrupt), the group is sent
        a braking stop with the amplifiers on, and a RuntimeWarning says why; a
        KeyboardInterrupt is raised again once the stop is sent."""
        if not self._streaming or self._generation != self._net._path_generation:
            return
        try:
            if not self._still_running():
                return
            self._brake_on_path()
            deadline = self._finish_deadline()
            while self._still_running():
                if time.monotonic() > deadline:
                    raise WaitTimeout("the axes did not stand in time", address=self.axes[0])
                time.sleep(_REST_POLL)
        except BaseException as e:
            try:
                self._net._call("ServoStopMotor", self.group,
                                ServoStop.AMPLIFIER_ON | ServoStop.BRAKE)
            finally:
                warnings.warn(f"the path could not be brought to rest on the path ({e!r}); "
                              "its axes were sent a braking stop", RuntimeWarning, stacklevel=3)
            if not isinstance(e, Exception):
                raise

    def _brake_on_path(self) -> None:
        """Brakes the generator to rest on the path and streams until its newest point
        stands; the axes then run out the points they hold."""
        raise NotImplementedError


class Path(_PathAxes):
    """The path planner on up to three servo axes (versions 70 to 79 run path mode).

    ``Path(network, x, y=None, z=None, *, scale=1.0, rate=60, accel=100.0, decel=None,
    group=0x81, buffer=32)`` sets the planner up (``SetPathParams``): axes are servos or
    their addresses (z requires y); scale is counts per user unit, one number or one per
    axis; rate the path rate, 30, 60 or 120 points per second; accel and decel in user
    units per second squared (decel defaults to accel); group the group address the axes
    run under, with X as leader; buffer the points kept ahead in the X servo (1 to 87);
    feed and tolerance set the properties of those names. Raises ``PathError`` when the
    planner refuses the set-up.

    One planner serves the process: a new Path (or LookAheadPath) replaces the one before,
    which then raises.
    """

    def __init__(self, network: Network, x: Union[int, Servo], y: Union[int, Servo, None] = None,
                 z: Union[int, Servo, None] = None, *, scale: Union[float, Sequence[float]] = 1.0,
                 rate: int = 60, accel: float = 100.0, decel: Optional[float] = None,
                 group: int = 0x81, buffer: int = 32, feed: Optional[float] = None,
                 tolerance: Optional[float] = None) -> None:
        super().__init__(network, x, y, z, scale, rate, group, buffer)
        accel = _number(accel, "accel")
        decel = accel if decel is None else _number(decel, "decel")
        if accel <= 0 or decel <= 0:
            raise ValueError("accel and decel must be above 0")
        self._set_up(accel, decel)
        self._decel = decel
        self._feed = 0.0
        self._tolerance: Optional[float] = None
        if feed is not None:
            self.feed = feed
        if tolerance is not None:
            self.tolerance = tolerance

    def __repr__(self) -> str:
        return f"<vexolib.Path axes {self.axes} at {self.rate} points/s>"

    # ---- Settings ----

    @property
    def feed(self) -> float:
        """Feedrate in user units per second (``SetFeedrate``); 0 holds the path."""
        return self._feed

    @feed.setter
    def feed(self, value: float) -> None:
        v = _number(value, "feed")
        if v < 0:
            raise ValueError(f"feed must be 0 or above, not {v}")
        self._call("SetFeedrate", v)
        self._feed = v

    @property
    def tolerance(self) -> Optional[float]:
        """Largest angle in degrees between consecutive segments (``SetTangentTolerance``);
        None until set here."""
        return self._tolerance

    @tolerance.setter
    def tolerance(self, degrees: float) -> None:
        v = _number(degrees, "tolerance")
        if v < 0:
            raise ValueError(f"tolerance must be 0 or above, not {v}")
        self._call("SetTangentTolerance", v)
        self._tolerance = v

    # ---- The segment queue ----

    def clear(self, start: Point = (0.0, 0.0, 0.0)) -> None:
        """Empties the queue and starts a new path at start (``ClearSegList``)."""
        self._call("ClearSegList", *_point(start, "start"))
        self._streaming = False

    def line(self, end: Point) -> int:
        """Queues a line to end (``AddLineSeg``); returns its index in the queue.
        Raises TangentBreakError, QueueFullError or PathGeometryError."""
        return self._queued("AddLineSeg", self._call("AddLineSeg", *_point(end, "end")))

    def arc(self, end: Point, center: Point, normal: Point = (0.0, 0.0, 1.0)) -> int:
        """Queues an arc to end around center, counter-clockwise about normal
        (``AddArcSeg``); returns its index. A clockwise arc in the XY plane has normal
        (0, 0, -1)."""
        r = self._call("AddArcSeg", *_point(end, "end"), *_point(center, "center"),
                       *_point(normal, "normal"))
        return self._queued("AddArcSeg", r)

    def _queued(self, function: str, r: int) -> int:
        if r >= 0:
            return r
        if r == -1:
            raise TangentBreakError(f"{function}: the segment turns by more than the tangent "
                                    "tolerance from the one before", function=function, result=r)
        if r == -2:
            raise QueueFullError(f"{function}: the segment queue is full "
                                 f"({capi.CONSTANTS['PathQueueSize']} segments)",
                                 function=function, result=r)
        raise PathGeometryError(f"{function}: inconsistent segment, non-finite coordinate or "
                                "a size beyond range", function=function, result=r)

    @property
    def segments(self) -> int:
        """Segments from the one in work to the last queued (``SegmentsInBuffer``)."""
        return self._call("SegmentsInBuffer")

    @property
    def time(self) -> float:
        """Duration in seconds of the queued path, or of what remains while it runs
        (``PathTime``); 0 when nothing is queued or the feedrate is 0; inf beyond range."""
        ms = self._call("PathTime")
        return math.inf if ms == _INT32_MAX else ms / 1000.0

    @property
    def velocity(self) -> int:
        """Current speed in percent of the feedrate (``PathGetVelocity``)."""
        return self._call("PathGetVelocity")

    # ---- Running ----

    def _progress(self, segment: Optional[int]) -> Progress:
        return Progress(segment, self.segments, self.velocity, self.time + self._buffered())

    def stream(self, poll: float = 0.01) -> Iterator[Progress]:
        """Streams the queued path to the axes and yields its progress about every poll
        seconds, until the axes have finished (the last Progress has done=True).

        Segments may be queued while it runs, behind the one in work. Leaving the loop
        early leaves the axes to run out the points already sent; set feed to 0 first to
        bring them to a halt (closing the network does that for a path still running). Raises PathError when a command to the axes fails."""
        poll = _number(poll, "poll")
        x = self.axes[0]
        if self._feed <= 0 and self.segments > 0:
            raise PathError("the feedrate is 0, which holds the path: set feed first",
                            function="SetFeedrate")
        while True:
            self._streaming = True
            r = self._call("AddPathPoints")
            if r == -1:
                break
            if r < -1:
                what = ("a status or path-start command to the axes failed" if r == -2
                        else "a path-point command to the axes failed")
                raise PathError(f"AddPathPoints: {what}", function="AddPathPoints", address=x,
                                result=r)
            yield self._progress(r)
            time.sleep(poll)
        # Every point is sent: the axes run out their buffers and leave path mode.
        deadline = self._finish_deadline()
        while self._axes_busy():
            if time.monotonic() > deadline:
                raise WaitTimeout("the axes did not finish the path in time", address=x)
            yield self._progress(None)
            time.sleep(poll)
        yield Progress(None, self.segments, 0, 0.0, True)

    def _brake_on_path(self) -> None:
        # A feedrate of 0 slows the generator by the deceleration each tick; once the speed
        # is 0 it holds and sends nothing more, and the axes run out what they hold.
        feed = self._feed
        self.feed = 0.0
        deadline = time.monotonic() + feed / self._decel + self._buffered() + _SETTLE_SLACK
        while self._still_running():
            r = self._call("AddPathPoints")
            if r < -1 and not self._lost_reply(r):
                raise PathError("AddPathPoints failed while the path was brought to rest",
                                function="AddPathPoints", address=self.axes[0], result=r)
            if time.monotonic() > deadline:
                raise WaitTimeout("the axes did not come to rest in time", address=self.axes[0])
            time.sleep(_REST_POLL)

    def run(self, progress: Optional[Callable[[Progress], Any]] = None,
            poll: float = 0.01) -> Progress:
        """Streams the queued path until the axes have finished; calls progress with each
        Progress. Returns the last one."""
        last = None
        for p in self.stream(poll):
            if progress is not None:
                progress(p)
            last = p
        assert last is not None
        return last
