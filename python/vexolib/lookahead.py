"""The look-ahead path generator: corners slow down instead of stopping, in one stream.

    path = net.lookahead_path(1, 2, 3, scale=100.0, accel=500.0, tolerance=0.01, feed=30.0)
    path.clear((0, 0, 0))
    path.line((10, 0, 0))             # each element has a feed of its own (default: feed)
    path.line((10, 8, 0))             # a corner: slowed as much as its turn asks
    path.dwell(0.2)                   # the axes stand still for 0.2 s, path mode goes on
    path.arc((14, 12, 2), center=(14, 8, 0), normal=(0, 0, -1), feed=20.0)
    path.hold()                       # the axes stand until release()
    path.line((0, 0, 0), feed=40.0)
    path.run(progress=print, on_hold=lambda index: True)  # True releases the hold

User units are those of the scales (counts per user unit); speeds are user units per second,
accelerations user units per second squared, times seconds. The path is placed where the axes
stand when it starts streaming: its start point lies on their positions.
"""
from __future__ import annotations

import array
import ctypes
import math
import time
from typing import Any, Callable, Iterator, NamedTuple, Optional, Sequence, Set, Tuple, Union

from .errors import PathError, PathGeometryError, QueueFullError, WaitTimeout
from .network import Network, Servo, _number
from .path import _REST_POLL, _SETTLE_SLACK, Point, _PathAxes, _point

__all__ = ["LookAheadPath", "LookLimits", "LookProgress"]

Triple = Tuple[float, float, float]


class LookLimits(NamedTuple):
    """What bounds the motion: accel bounds the path's acceleration vector; axis_accel and
    axis_speed bound each axis (0: no limit of its own); tolerance bounds the distance
    between the straight lines the drives draw from point to point and the programmed path."""

    accel: float
    axis_accel: Triple
    axis_speed: Triple
    tolerance: float


class LookProgress(NamedTuple):
    """Where a streaming look-ahead path is.

    element: index of the element the axes execute; sent: element of the newest point sent,
    None once every queued point is sent; velocity: path speed at the newest point made, user
    units per second; remaining: seconds until the axes reach the end of what is queued
    (holds count as 0); holding: index of the hold the axes stand at, else None; done: the
    axes have finished.
    """

    element: int
    sent: Optional[int]
    velocity: float
    remaining: float
    holding: Optional[int] = None
    done: bool = False


def _per_axis(value: Any, what: str) -> Triple:
    """0 or above for each axis: one number for all three, or one to three numbers."""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        values = (_number(value, what),) * 3
    else:
        values = _point(value, what)
    for v in values:
        if v < 0:
            raise ValueError(f"{what} must be 0 (no limit) or above, not {v}")
    return values[0], values[1], values[2]


def _positive(value: Any, what: str) -> float:
    v = _number(value, what)
    if v <= 0:
        raise ValueError(f"{what} must be above 0, not {v}")
    return v


class LookAheadPath(_PathAxes):
    """The look-ahead path generator on up to three servo axes (versions 70 to 79).

    ``LookAheadPath(network, x, y=None, z=None, *, scale=1.0, rate=60, group=0x81,
    buffer=32, accel=100.0, axis_accel=0.0, axis_speed=0.0, tolerance=0.01, feed=None)``:
    axes, scale, rate, group and buffer as for ``Path`` (``SetPathParams``); accel,
    axis_accel, axis_speed and tolerance the limits (see ``set_limits``); feed the default
    feed of the elements. Every argument is checked before anything is sent.

    One planner set-up serves the process: a new LookAheadPath (or Path) replaces the one
    before, which then raises.
    """

    def __init__(self, network: Network, x: Union[int, Servo], y: Union[int, Servo, None] = None,
                 z: Union[int, Servo, None] = None, *, scale: Union[float, Sequence[float]] = 1.0,
                 rate: int = 60, group: int = 0x81, buffer: int = 32, accel: float = 100.0,
                 axis_accel: Union[float, Sequence[float]] = 0.0,
                 axis_speed: Union[float, Sequence[float]] = 0.0, tolerance: float = 0.01,
                 feed: Optional[float] = None) -> None:
        limits = self._checked_limits(accel, axis_accel, axis_speed, tolerance)
        default_feed = None if feed is None else _positive(feed, "feed")
        super().__init__(network, x, y, z, scale, rate, group, buffer)
        # The planner's own acceleration only preloads the axes' trajectories here.
        self._set_up(limits.accel, limits.accel)
        self._limits = limits
        self._send_limits(limits)
        self._feed = default_feed
        # The override outlives a set-up in the library (a network closed mid-path leaves
        # it at 0): a new path starts at the full feed.
        self.override = 100.0
        self.clear()

    def __repr__(self) -> str:
        return f"<vexolib.LookAheadPath axes {self.axes} at {self.rate} points/s>"

    # ---- Limits and settings ----

    @staticmethod
    def _checked_limits(accel: Any, axis_accel: Any, axis_speed: Any,
                        tolerance: Any) -> LookLimits:
        return LookLimits(_positive(accel, "accel"), _per_axis(axis_accel, "axis_accel"),
                          _per_axis(axis_speed, "axis_speed"), _positive(tolerance, "tolerance"))

    def _send_limits(self, limits: LookLimits) -> None:
        r = self._call("LookSetLimits", limits.accel, *limits.axis_accel, *limits.axis_speed,
                       limits.tolerance)
        if r != 0:
            raise PathError("LookSetLimits: refused", function="LookSetLimits", result=r)

    @property
    def limits(self) -> LookLimits:
        """The limits in force."""
        return self._limits

    def set_limits(self, *, accel: Optional[float] = None,
                   axis_accel: Union[float, Sequence[float], None] = None,
                   axis_speed: Union[float, Sequence[float], None] = None,
                   tolerance: Optional[float] = None) -> LookLimits:
        """Changes the limits (``LookSetLimits``) for the elements queued after; None keeps
        one as it is. accel (above 0) bounds the path's acceleration vector; axis_accel and
        axis_speed (0 or above, 0: no limit of its own; one number or one per axis) bound each
        axis; tolerance (above 0) the chord's distance from the path. Returns the limits."""
        old = self._limits
        limits = self._checked_limits(
            old.accel if accel is None else accel,
            old.axis_accel if axis_accel is None else axis_accel,
            old.axis_speed if axis_speed is None else axis_speed,
            old.tolerance if tolerance is None else tolerance)
        self._send_limits(limits)
        self._limits = limits
        return limits

    @property
    def feed(self) -> Optional[float]:
        """Feed of the elements queued without one of their own, user units per second."""
        return self._feed

    @feed.setter
    def feed(self, value: float) -> None:
        self._feed = _positive(value, "feed")

    @property
    def override(self) -> float:
        """Feed override in percent of every element's feed (``LookSetOverride``), 0 to
        1000; 0 brakes to rest on the path and stands there. Takes effect while running."""
        return self._override

    @override.setter
    def override(self, percent: float) -> None:
        v = _number(percent, "override")
        if not 0 <= v <= 1000:
            raise ValueError(f"override must be 0 to 1000 percent, not {v}")
        self._call("LookSetOverride", v)
        self._override = v

    # ---- The queue ----

    def clear(self, start: Point = (0.0, 0.0, 0.0)) -> None:
        """Empties the queue and starts a new path at start (``LookClear``); the next stream
        places start on the axes' positions."""
        p = _point(start, "start")
        r = self._call("LookClear", *p)
        if r != 0:
            raise PathGeometryError("LookClear: refused", function="LookClear", result=r)
        self._streaming = False
        self._released: Set[int] = set()  # holds released, by index

    def _element_feed(self, feed: Optional[float]) -> float:
        if feed is not None:
            return _positive(feed, "feed")
        if self._feed is None:
            raise ValueError("no feed: give the element one, or set the path's feed")
        return self._feed

    @staticmethod
    def _junction(junction: Optional[float]) -> float:
        if junction is None:
            return -1.0
        v = _number(junction, "junction")
        if v < 0:
            raise ValueError(f"junction must be 0 (stop) or above, or None, not {v}")
        return v

    def line(self, end: Point, feed: Optional[float] = None,
             junction: Optional[float] = None) -> int:
        """Queues a line to end at up to feed (default: the path's feed) (``LookAddLine``);
        junction caps the speed at the join into it (0 stops there; None leaves the cap to
        the geometry). Returns its index. Raises QueueFullError (stream, then queue again)
        or PathGeometryError (a line of no length)."""
        args = (*_point(end, "end"), self._element_feed(feed), self._junction(junction))
        return self._queued("LookAddLine", self._call("LookAddLine", *args))

    def arc(self, end: Point, center: Point, normal: Point = (0.0, 0.0, 1.0),
            feed: Optional[float] = None, junction: Optional[float] = None) -> int:
        """Queues an arc to end around center, counter-clockwise about normal
        (``LookAddArc``): an end where it starts makes a full circle, an end off the arc's
        plane a helix. feed and junction as for line(). Returns its index; raises
        PathGeometryError for a centre not equally far from start and end."""
        args = (*_point(end, "end"), *_point(center, "center"), *_point(normal, "normal"),
                self._element_feed(feed), self._junction(junction))
        return self._queued("LookAddArc", self._call("LookAddArc", *args))

    def dwell(self, seconds: float) -> int:
        """Queues a rest: the axes stop, stand for seconds and go on (``LookAddRest``)."""
        s = _number(seconds, "seconds")
        if s < 0:
            raise ValueError(f"seconds must be 0 or above, not {s}")
        return self._queued("LookAddRest", self._call("LookAddRest", s, 0))

    def hold(self) -> int:
        """Queues a hold: the axes stop and stand until release() (``LookAddRest``)."""
        return self._queued("LookAddRest", self._call("LookAddRest", 0.0, 1))

    def _queued(self, function: str, r: int) -> int:
        if r >= 0:
            return r
        if r == -1:
            raise QueueFullError(f"{function}: the look-ahead queue is full; stream, then "
                                 "queue again", function=function, result=r)
        raise PathGeometryError(f"{function}: refused (a line of no length or an "
                                "inconsistent arc)", function=function, result=r)

    def release(self) -> int:
        """Lets the axes go on from the hold they stand at, or from the next hold ahead
        (``LookRelease``). Returns the hold's index; raises PathError when none is queued."""
        r = self._call("LookRelease")
        if r < 0:
            raise PathError("LookRelease: no hold is queued", function="LookRelease", result=r)
        self._released.add(r)
        return r

    # ---- What is planned ----

    @property
    def holding(self) -> Optional[int]:
        """Index of the hold the axes stand at, every point before it executed
        (``LookHolding``); None when they are not at a hold."""
        r = self._call("LookHolding")
        return None if r < 0 else r

    @property
    def executing(self) -> int:
        """Index of the element the axes execute (``LookExecuting``)."""
        return self._call("LookExecuting")

    @property
    def velocity(self) -> float:
        """Path speed at the newest point made, user units per second (``LookVelocity``)."""
        return self._call("LookVelocity")

    @property
    def time(self) -> float:
        """Seconds of motion planned for what is queued and not yet made, dwells included,
        holds counted as 0 (``LookTime``); inf while the override is 0, since the path
        then stands."""
        if self._override == 0:
            return math.inf
        return self._call("LookTime")

    @property
    def points_made(self) -> int:
        """Points (ticks) made since clear(), rests included (``LookPointsMade``)."""
        return self._call("LookPointsMade")

    def end_counts(self) -> Tuple[int, int, int]:
        """Counts each axis ends on at the end of what is queued (``LookEndCounts``): from
        where the stream placed the path, or before that from coordinate 0 at count 0 (as
        dry points count). Raises PathError when nothing was queued since clear()."""
        out = [ctypes.c_int32() for _ in range(3)]
        r = self._call("LookEndCounts", *out)
        if r != 0:
            raise PathError("LookEndCounts: nothing was queued since clear()",
                            function="LookEndCounts", result=r)
        return out[0].value, out[1].value, out[2].value

    def join_speed(self, before: Point, after: Point, before_length: float,
                   after_length: float) -> float:
        """The speed at which a join from direction before to direction after, between
        elements of those lengths, may be passed under the limits (``LookJoinSpeed``):
        0 when it stops, inf when it is tangent."""
        a, b = _point(before, "before"), _point(after, "after")
        if not any(a) or not any(b):
            raise ValueError("a direction must not be zero")
        la = _positive(before_length, "before_length")
        lb = _positive(after_length, "after_length")
        return self._speed("LookJoinSpeed", *a, *b, la, lb)

    def arc_speed(self, radius: float, normal: Point = (0.0, 0.0, 1.0)) -> float:
        """The speed an arc of radius about normal may run at under the limits
        (``LookArcSpeed``)."""
        n = _point(normal, "normal")
        if not any(n):
            raise ValueError("the normal must not be zero")
        return self._speed("LookArcSpeed", _positive(radius, "radius"), *n)

    def _speed(self, function: str, *args: float) -> float:
        v = self._call(function, *args)
        if v < 0:
            raise PathError(f"{function}: refused", function=function, result=v)
        return v

    def dry_points(self, chunk: int = 256, release_holds: bool = True) -> Iterator[Triple]:
        """The path's points without the network (``LookDryPoints``): yields (x, y, z) in
        user units, one per tick, rests included, until all queued motion is made. A hold
        is released on the way, or with release_holds=False ends the points. Dry points use
        up the queue: a path is either previewed or streamed."""
        if isinstance(chunk, bool) or not isinstance(chunk, int) or chunk < 1:
            raise ValueError(f"chunk must be a whole number of points above 0, not {chunk!r}")
        buf = array.array("d", bytes(8 * 3 * chunk))
        while True:
            n = self._call("LookDryPoints", chunk, buf)
            if n < 0:
                raise PathError("LookDryPoints: refused", function="LookDryPoints", result=n)
            for i in range(n):
                yield buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]
            if n == 0:
                if not release_holds or self.holding is None:
                    return
                self.release()

    # ---- Streaming ----

    def _progress(self, sent: Optional[int], done: bool = False) -> LookProgress:
        if done:
            return LookProgress(self.executing, None, 0.0, 0.0, None, True)
        return LookProgress(self.executing, sent, self.velocity, self.time + self._buffered(),
                            self.holding)

    def stream(self, poll: float = 0.005) -> Iterator[LookProgress]:
        """Streams the queued path to the axes (``LookStream``) and yields its progress
        about every poll seconds, until the axes have finished (the last LookProgress has
        done=True). Elements may be queued while it runs.

        At a hold the axes stand, path mode kept alive, while the loop goes on: progress
        shows holding until release() is called. Leaving the loop early leaves the axes to
        run out the points already sent; set override to 0 first to bring them to rest
        (closing the network does that for a path still running).
        Raises PathError when a command to the axes fails, WaitTimeout when they do not
        finish."""
        poll = _number(poll, "poll")
        x = self.axes[0]
        deadline: Optional[float] = None
        while True:
            self._streaming = True
            r = self._call("LookStream")
            if r < -1:
                what = ("a status or path-start command to the axes, or placing the path at "
                        "their positions, failed" if r == -2
                        else "a path-point command to the axes failed" if r == -3
                        else self._out_of_step())
                raise PathError(f"LookStream: {what}", function="LookStream", address=x,
                                result=r)
            if r >= 0:
                deadline = None
            elif not self._axes_busy():
                break  # every point is sent and the axes ran them out
            elif deadline is None:
                deadline = self._finish_deadline()
            elif time.monotonic() > deadline:
                raise WaitTimeout("the axes did not finish the path in time", address=x)
            yield self._progress(r if r >= 0 else None)
            time.sleep(poll)
        yield self._progress(None, done=True)

    def _brake_on_path(self) -> None:
        # An override of 0 brakes the generator to rest on the path within the acceleration;
        # once its newest point stands, streaming stops and the axes run out what they hold.
        speed = self.velocity
        self.override = 0.0
        deadline = time.monotonic() + speed / self._limits.accel + self._buffered() + _SETTLE_SLACK
        while self.velocity > 0:
            r = self._call("LookStream")
            if r < -1 and not self._lost_reply(r):
                raise PathError(f"LookStream returned {r} while the path was brought to rest",
                                function="LookStream", address=self.axes[0], result=r)
            if r == -1:
                break  # every queued point is sent: the path ends at rest by itself
            if time.monotonic() > deadline:
                raise WaitTimeout("the path did not come to rest in time", address=self.axes[0])
            time.sleep(_REST_POLL)

    def _out_of_step(self) -> str:
        """What LookDeviation tells of the axis that fell out of step."""
        points, offset = ctypes.c_int32(), ctypes.c_double()
        axis = self._call("LookDeviation", ctypes.byref(points), ctypes.byref(offset))
        if axis < 0:
            return "an axis fell out of step"
        return (f"the {'XYZ'[axis]} axis fell out of step: {points.value} points behind, "
                f"{offset.value:+.4f} units off the path")

    def run(self, progress: Optional[Callable[[LookProgress], Any]] = None,
            on_hold: Optional[Callable[[int], Any]] = None, poll: float = 0.005) -> LookProgress:
        """Streams the queued path until the axes have finished; calls progress with each
        LookProgress. While the axes stand at a hold, on_hold is called with its index at
        every poll until released; a true result releases it (so does calling release() in
        it). Reaching a hold without on_hold raises PathError, the axes standing at the hold.
        Returns the last progress."""
        last = None
        for p in self.stream(poll):
            if progress is not None:
                progress(p)
            # A hold released stands until the next exchange moves on: not asked again.
            if p.holding is not None and p.holding not in self._released:
                if on_hold is None:
                    raise PathError(f"the axes stand at hold {p.holding}, and run() has no "
                                    "on_hold to release it", function="LookHolding",
                                    result=p.holding)
                if on_hold(p.holding) and p.holding not in self._released:
                    self.release()
            last = p
        assert last is not None
        return last
