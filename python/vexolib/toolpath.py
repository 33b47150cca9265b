"""Tool paths: G-code files read, checked, prepared and run on the look-ahead generator.

    tp = vexolib.ToolPath("part.nc", tolerance_mm=0.02)
    facts = tp.check()                 # the first pass: counts, extent, refusals
    if facts.refused:
        for r in facts.refusals:
            print(f"line {r.line}: {r.text}")
    for move in tp.moves():            # the program as read
        print(move.line, move.kind, move.end)
    for item in tp.elements():         # the prepared path: elements, actions, messages and
        print(item)                    # the decisions at its joins
    end = tp.run(net, scale=100.0)     # streamed on a network to its end
    print(end.position)

Over the tool-path library (``vexo_toolpath.h``), which reads a file in bounded memory
whatever its length: the first pass keeps only the facts, the second hands out one item at
a time. Millimetres and seconds; the settings' feeds in millimetres per minute as G-code
writes them, the moves' and elements' feeds in millimetres per second.

Preparing asks the look-ahead generator how fast it passes each join and runs each arc:
the tool-path library calls libvexolib's ``LookJoinSpeed`` and ``LookArcSpeed`` directly
(their C addresses are handed over), under the limits of the last ``LookSetLimits``, so no
Python runs per join. ``elements()`` sets those limits from the ToolPath's accel, axis_accel
and axis_speed; ``run()`` uses the look-ahead path's own.
"""
from __future__ import annotations

import ctypes
import enum
import math
import os
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from . import capi
from .constants import PATH_RATES, ServoItem
from .errors import QueueFullError, VexoError
from .lookahead import LookAheadPath, LookProgress
from .network import Network

__all__ = [
    "Action", "Decision", "Element", "Facts", "Message", "Move", "Note", "Reason", "Refusal",
    "RunEnd", "ToolPath", "ToolPathError",
]

Triple = Tuple[float, float, float]

# Result codes of the tool-path library.
_ERRORS = {
    -1: "a null or closed handle", -2: "an argument out of range", -3: "a setting out of range",
    -4: "the file cannot be opened", -5: "the file is refused", -6: "preparation stopped",
    -7: "no generator speeds", -8: "a buffer too small", -9: "the file could not be read",
    -10: "out of memory", -11: "an internal failure",
}
_KINDS = {1: "move", 2: "element", 3: "action", 4: "message", 5: "decision"}


class ToolPathError(VexoError):
    """The tool-path library refused a call: ``code`` is its result, the message its reason."""

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


class Reason(enum.IntEnum):
    """Why a join stops, is blended or slows (the header's numbers)."""

    REVERSAL = 0
    EXACT_STOP = 1
    EXACT_STOP_ALL = 2
    ACTIONS = 3
    SHARP = 4
    BLENDED = 5
    SLOWED = 6
    MERGED = 7
    FOLDED = 8

    @property
    def words(self) -> str:
        """The kind in words, as the library writes it ("corner blended", ...)."""
        text = capi.toolpath_library().TpReasonText(int(self))
        return text.decode() if text else self.name.lower()


@dataclass(frozen=True)
class Refusal:
    """Why the file cannot run: the first line with this cause (0: none), how many lines."""

    line: int
    count: int
    text: str


@dataclass(frozen=True)
class Note(Refusal):
    """A word read without an effect on the motion, once per kind ("T: selects a tool ...")."""


@dataclass(frozen=True)
class Facts:
    """What the first pass found. ``extent`` is (low, high) corners, None without moves."""

    lines: int
    moves: int
    line_moves: int
    arcs: int
    helices: int
    rapids: int
    actions: int
    messages: int
    dwells: int
    program_stops: int
    optional_stops: int
    tool_changes: int
    first_move_line: int
    last_move_line: int
    end_line: int
    lines_after_end: int
    extent: Optional[Tuple[Triple, Triple]]
    path_length: float
    chord_tolerance: float
    refusals: Tuple[Refusal, ...]
    notes: Tuple[Note, ...]
    warnings: Tuple[str, ...]

    @property
    def refused(self) -> bool:
        return bool(self.refusals)


@dataclass(frozen=True)
class Move:
    """A programmed move as read: kind "line" or "arc" (a helix is an arc that climbs)."""

    kind: str
    line: int
    rapid: bool
    start: Triple
    end: Triple
    center: Triple
    normal: Triple
    feed: float  # mm/s asked by the file; 0 for rapids
    length: float
    exact_stop: bool


@dataclass(frozen=True)
class Element:
    """A prepared element: origin "programmed", "trimmed" (by a blend) or "blend"."""

    kind: str
    line: int
    origin: str
    stop_before: bool
    start: Triple
    end: Triple
    center: Triple
    normal: Triple
    length: float
    feed: float  # mm/s, after the override, the rapid rate and the maximum


@dataclass(frozen=True)
class Action:
    """Something done with the axes at rest: kind "spindle", "coolant", "dwell" or "pause"."""

    kind: str
    line: int
    spindle: str      # "off", "clockwise", "counter-clockwise"
    rpm: float
    mist: bool
    flood: bool
    seconds: float    # dwell
    pause: str        # "program stop", "optional stop", "tool change"
    tool: int
    message: str


@dataclass(frozen=True)
class Message:
    """A (MSG, ...) or (DEBUG, ...) comment, shown as the axes pass it."""

    line: int
    text: str


@dataclass(frozen=True)
class Decision:
    """What the preparation decided at a join: reason, its numbers and its words."""

    reason: Reason
    line: int
    stop: bool
    count: int
    at: Triple
    angle: float      # degrees
    radius: float     # mm, blended
    asked: float      # mm/s, blended and slowed: the lower feed beside the join
    given: float      # mm/s, blended and slowed: the speed at the join
    deviation: float  # mm, merged
    text: str


@dataclass(frozen=True)
class RunEnd:
    """Where a run left the axes: position in the file's coordinates (mm), measured counts
    and the counts the path ends on, and the elements streamed."""

    position: Triple
    counts: Tuple[int, int, int]
    expected_counts: Tuple[int, int, int]
    elements: int

    @property
    def on_end(self) -> bool:
        """Every axis within a count of the path's end."""
        return all(abs(a - b) <= 1 for a, b in zip(self.counts, self.expected_counts))


def _t(v: Any) -> Triple:
    return float(v[0]), float(v[1]), float(v[2])


def _text(b: Optional[bytes]) -> str:
    return b.decode("utf-8", "replace") if b else ""


_SPINDLE = {0: "off", 1: "clockwise", 2: "counter-clockwise"}
_PAUSE = {0: "program stop", 1: "optional stop", 2: "tool change"}
_ACTION = {0: "spindle", 1: "coolant", 2: "dwell", 3: "pause"}
_ORIGIN = {0: "programmed", 1: "trimmed", 2: "blend"}
_SETTINGS = ("tick_rate", "tolerance_mm", "exact_stop", "rapid_mm_per_min",
             "max_feed_mm_per_min", "feed_override_percent", "default_feed_mm_per_min",
             "start_mm")


def _item(it: capi.TpItem) -> Union[Move, Element, Action, Message, Decision]:
    """The Python value of a filled TpItem (its strings copied)."""
    if it.kind == 1:
        m = it.move
        return Move("arc" if m.type else "line", m.line, bool(m.rapid), _t(m.start), _t(m.end),
                    _t(m.center), _t(m.normal), m.feed_mm_per_s, m.length_mm,
                    bool(m.exact_stop))
    if it.kind == 2:
        e = it.element
        return Element("arc" if e.type else "line", e.line, _ORIGIN.get(e.origin, "programmed"),
                       bool(e.stop_before), _t(e.start), _t(e.end), _t(e.center),
                       _t(e.normal), e.length_mm, e.feed_mm_per_s)
    if it.kind == 3:
        a = it.action
        return Action(_ACTION[a.kind], a.line, _SPINDLE.get(a.spindle, "off"), a.rpm,
                      bool(a.mist), bool(a.flood), a.dwell_seconds,
                      _PAUSE.get(a.pause, "program stop"), a.tool, _text(a.message))
    if it.kind == 4:
        return Message(it.message.line, _text(it.message.text))
    d = it.decision
    return Decision(Reason(d.reason), d.line, bool(d.stop), d.count, _t(d.at), d.angle_deg,
                    d.radius_mm, d.asked_mm_per_s, d.given_mm_per_s, d.deviation_mm,
                    _text(d.text))


class ToolPath:
    """A G-code program through the tool-path library.

    ``ToolPath(path, **settings)`` opens a file (``ToolPath.from_text(text, **settings)`` a
    text). The settings are ``TpSettings``' fields: tick_rate (points per second),
    tolerance_mm, exact_stop, rapid_mm_per_min, max_feed_mm_per_min, feed_override_percent,
    default_feed_mm_per_min and start_mm (where the axes stand, in the file's coordinates).
    accel, axis_accel and axis_speed are the generator limits ``elements()`` prepares under
    (mm/s^2, mm/s^2 per axis, mm/s per axis; 0: none of the axis' own). The library checks
    every setting; a bad one raises ToolPathError. Close it (or use ``with``) to free it.
    """

    def __init__(self, path: Union[str, os.PathLike], *, accel: float = 500.0,
                 axis_accel: Union[float, Sequence[float]] = 0.0,
                 axis_speed: Union[float, Sequence[float]] = 0.0, _text: Optional[bytes] = None,
                 **settings: Any) -> None:
        self._lib = capi.toolpath_library()
        self._look = capi.library()
        self._settings = self._make_settings(settings)
        self.limits = (float(accel), self._per_axis(axis_accel), self._per_axis(axis_speed))
        error = ctypes.c_int32(0)
        if _text is None:
            self.name = os.fspath(path)
            handle = self._lib.TpOpen(path, self._settings, error)
        else:
            self.name = "<text>"
            handle = self._lib.TpOpenText(_text, len(_text), self._settings, error)
        if not handle:
            why = _text_or(self._lib.TpLastOpenError(), _ERRORS.get(error.value, "refused"))
            raise ToolPathError(f"{self.name}: {why}", error.value)
        self._handle: Optional[int] = handle
        self._facts: Optional[Facts] = None

    @classmethod
    def from_text(cls, text: Union[str, bytes], **settings: Any) -> "ToolPath":
        """A ToolPath of a G-code text held in memory."""
        data = text.encode() if isinstance(text, str) else bytes(text)
        return cls("<text>", _text=data, **settings)

    def _make_settings(self, given: Dict[str, Any]) -> capi.TpSettings:
        unknown = sorted(set(given) - set(_SETTINGS))
        if unknown:
            raise TypeError(f"unknown settings: {', '.join(unknown)} "
                            f"(known: {', '.join(_SETTINGS)})")
        s = capi.TpSettings()
        self._lib.TpDefaultSettings(s)
        for name, value in given.items():
            if name == "start_mm":
                s.start_mm[:] = [float(v) for v in _three(value, "start_mm")]
            elif name == "exact_stop":
                s.exact_stop = int(bool(value))
            else:
                setattr(s, name, float(value))
        cdll = self._look.cdll
        s.join_speed = ctypes.cast(cdll.LookJoinSpeed, ctypes.c_void_p).value
        s.arc_speed = ctypes.cast(cdll.LookArcSpeed, ctypes.c_void_p).value
        return s

    @staticmethod
    def _per_axis(value: Union[float, Sequence[float]]) -> Triple:
        if isinstance(value, (int, float)):
            return float(value), float(value), float(value)
        return _t(_three(value, "a per-axis limit"))

    @property
    def start(self) -> Triple:
        """Where the axes stand when the path begins, in the file's coordinates (mm)."""
        return _t(self._settings.start_mm)

    # ---- Handle ----

    def close(self) -> None:
        if self._handle is not None:
            self._lib.TpClose(self._handle)
            self._handle = None

    def __enter__(self) -> "ToolPath":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # the library may be gone at interpreter exit
            pass

    def __repr__(self) -> str:
        return f"<vexolib.ToolPath {self.name}>"

    def _h(self) -> int:
        if self._handle is None:
            raise ToolPathError(f"{self.name}: the tool path is closed", -1)
        return self._handle

    def _fail(self, code: int) -> ToolPathError:
        why = _text_or(self._lib.TpErrorText(self._handle), _ERRORS.get(code, "failed"))
        return ToolPathError(f"{self.name}: {why}", code)

    # ---- First pass ----

    def check(self) -> Facts:
        """The facts of the first pass (read once): counts, extent, refusals with their
        lines, notes and the preparation's warnings."""
        if self._facts is not None:
            return self._facts
        h = self._h()
        f = capi.TpFacts()
        r = self._lib.TpCheck(h, f)
        if r < 0:
            raise self._fail(r)
        refusals = tuple(self._listed("TpRefusal", Refusal, i) for i in range(f.refusals))
        notes = tuple(self._listed("TpNote", Note, i) for i in range(f.notes))
        warnings = tuple(self._warning(i) for i in range(f.warnings))
        extent = (_t(f.low_mm), _t(f.high_mm)) if f.moved else None
        self._facts = Facts(
            f.lines, f.moves, f.line_moves, f.arcs, f.helices, f.rapids, f.actions, f.messages,
            f.dwells, f.program_stops, f.optional_stops, f.tool_changes, f.first_move_line,
            f.last_move_line, f.end_line, f.lines_after_end, extent, f.path_length_mm,
            f.chord_tolerance_mm, refusals, notes, warnings)
        return self._facts

    def _listed(self, function: str, kind: Any, i: int) -> Any:
        line, count = ctypes.c_int32(), ctypes.c_int32()
        fn = getattr(self._lib, function)
        n = fn(self._h(), i, None, None, None, 0)
        if n < 0:
            raise self._fail(n)
        buf = bytearray(n + 1)
        r = fn(self._h(), i, line, count, buf, len(buf))
        if r < 0:
            raise self._fail(r)
        return kind(line.value, count.value, _text(bytes(buf[:r])))

    def _warning(self, i: int) -> str:
        n = self._lib.TpWarning(self._h(), i, None, 0)
        if n < 0:
            raise self._fail(n)
        buf = bytearray(n + 1)
        r = self._lib.TpWarning(self._h(), i, buf, len(buf))
        if r < 0:
            raise self._fail(r)
        return _text(bytes(buf[:r]))

    # ---- Second pass ----

    def _items(self, function: str) -> Iterator[Any]:
        fn = getattr(self._lib, function)
        self._lib.TpRewind(self._h())
        item = capi.TpItem()
        while True:
            r = fn(self._h(), item)
            if r == 0:
                return
            if r < 0:
                raise self._fail(r)
            yield _item(item)

    def items(self) -> Iterator[Union[Move, Action, Message]]:
        """The program as read, from its first line: moves, actions and messages."""
        return self._items("TpNextRead")

    def moves(self) -> Iterator[Move]:
        """The programmed moves as read, from the first line."""
        return (i for i in self.items() if isinstance(i, Move))

    def elements(self, *, set_limits: bool = True) -> Iterator[Union[Element, Action, Message,
                                                                    Decision]]:
        """The prepared path from its start: elements, actions, messages and decisions (a
        decision comes before the element it leads into). Sets the generator's limits
        (``LookSetLimits``: accel, axis_accel, axis_speed and the chord tolerance) first,
        unless set_limits is False (a look-ahead path already set them). Raises ToolPathError
        for a refused file before anything is handed out."""
        facts = self.check()
        if facts.refused:
            first = facts.refusals[0]
            where = f"line {first.line}: " if first.line else ""
            raise ToolPathError(f"{self.name}: the file is refused: {where}{first.text}", -5)
        if set_limits:
            accel, axis_accel, axis_speed = self.limits
            r = self._look.LookSetLimits(accel, *axis_accel, *axis_speed, facts.chord_tolerance)
            if r != 0:
                raise ToolPathError(f"LookSetLimits refused the limits {self.limits}", r)
        return self._items("TpNextElement")

    # ---- Running ----

    def run(self, target: Union[Network, LookAheadPath], *, axes: Sequence[int] = (1, 2, 3),
            scale: Union[float, Sequence[float], None] = None, rate: int = 60,
            report: Optional[Callable[[Union[Action, Message]], Any]] = None,
            progress: Optional[Callable[[LookProgress], Any]] = None,
            poll: float = 0.005) -> RunEnd:
        """Streams the prepared path on a network to its end and returns where the axes
        ended.

        target is a ``LookAheadPath`` (its axes, scales and limits are used as they are) or
        a ``Network``, on which one is made on axes (X, Y, Z servo addresses) with scale
        (counts per mm, required), rate, this ToolPath's limits and its chord tolerance.
        The path is placed where the axes stand: start_mm lies on their positions.

        Dwells are timed rests. Other actions (spindle, coolant, pauses) become holds: when
        the axes stand at one, each of its actions is passed to report, then the hold is
        released. Messages go to report as the axes reach them. progress gets every
        LookProgress."""
        facts = self.check()
        if isinstance(target, LookAheadPath):
            path = target
        elif isinstance(target, Network):
            if scale is None:
                raise ValueError("running on a network needs scale (counts per mm)")
            accel, axis_accel, axis_speed = self.limits
            path = target.lookahead_path(*axes, scale=scale, rate=rate, accel=accel,
                                         axis_accel=axis_accel, axis_speed=axis_speed,
                                         tolerance=facts.chord_tolerance)
        else:
            raise TypeError("run() needs a vexolib.Network or a vexolib.LookAheadPath")
        ticks = 1e6 / PATH_RATES[path.rate]
        if abs(self._settings.tick_rate - ticks) > 1e-3:
            raise ValueError(f"{self.name} is prepared for {self._settings.tick_rate:g} points "
                             f"per second, the path runs {ticks:g}: open it with "
                             f"tick_rate={ticks:g}")
        return _Run(self, path, report, progress, poll).go()


def _three(value: Any, what: str) -> Sequence[Any]:
    v = list(value)
    if len(v) != 3:
        raise ValueError(f"{what} needs three values (X, Y, Z), not {len(v)}")
    return v


def _text_or(b: Optional[bytes], fallback: str) -> str:
    t = _text(b)
    return t or fallback


class _Run:
    """One run of a ToolPath on a look-ahead path: queues the prepared items, streaming
    whenever the queue is full, and answers holds and messages as the axes reach them."""

    def __init__(self, tp: ToolPath, path: LookAheadPath,
                 report: Optional[Callable[[Any], Any]],
                 progress: Optional[Callable[[LookProgress], Any]], poll: float) -> None:
        self.tp, self.path, self.poll = tp, path, poll
        self.report = report or (lambda _: None)
        self.progress = progress
        self.holds: Dict[int, List[Action]] = {}
        self.messages: List[Tuple[int, Message]] = []  # by the index of the entry after them
        self.next_index = 0        # index the next queued entry gets
        self.open_hold: Optional[int] = None  # a hold still taking actions
        self.elements = 0
        self.last_end = tp.start
        self.stream: Optional[Iterator[LookProgress]] = None
        self.last: Optional[LookProgress] = None

    def go(self) -> RunEnd:
        self.path.clear(self.tp.start)
        for item in self.tp.elements(set_limits=False):
            if isinstance(item, Decision):
                continue
            if isinstance(item, Message):
                self.messages.append((self.next_index, item))
                continue
            if isinstance(item, Action) and item.kind != "dwell" and \
                    self.open_hold is not None and self.open_hold not in self.path._released:
                self.holds[self.open_hold].append(item)
                continue
            while True:
                try:
                    index = self._queue(item)
                    break
                except QueueFullError:
                    self._step()
            self.next_index = index + 1
            self.open_hold = None
            if isinstance(item, Element):
                self.elements += 1
                self.last_end = item.end
            elif item.kind != "dwell":
                self.holds[index] = [item]
                self.open_hold = index
        stream = self.stream or self.path.stream(self.poll)
        for p in stream:
            self._seen(p)
        self._report_messages(math.inf)
        return self._end()

    def _queue(self, item: Union[Element, Action]) -> int:
        if isinstance(item, Element):
            junction = 0.0 if item.stop_before else None
            if item.kind == "line":
                return self.path.line(item.end, feed=item.feed, junction=junction)
            return self.path.arc(item.end, center=item.center, normal=item.normal,
                                 feed=item.feed, junction=junction)
        if item.kind == "dwell":
            return self.path.dwell(item.seconds)
        return self.path.hold()

    def _step(self) -> None:
        """One exchange of the stream while the queue is full."""
        while True:
            if self.stream is None:
                self.stream = self.path.stream(self.poll)
            try:
                self._seen(next(self.stream))
                return
            except StopIteration:  # the axes caught up with what is queued: go on streaming
                self.stream = None

    def _seen(self, p: LookProgress) -> None:
        self.last = p
        if self.progress is not None:
            self.progress(p)
        self._report_messages(p.element if not p.done else math.inf)
        if p.holding is not None and p.holding not in self.path._released:
            for action in self.holds.pop(p.holding, []):
                self.report(action)
            self.path.release()

    def _report_messages(self, reached: float) -> None:
        while self.messages and self.messages[0][0] <= reached:
            self.report(self.messages.pop(0)[1])

    def _end(self) -> RunEnd:
        path, net = self.path, self.path._net
        expected = path.end_counts() if self.next_index else (0, 0, 0)
        counts = []
        for address in path.axes:
            if not address:
                counts.append(0)
                continue
            s = net.servo(address)
            s.read_status(ServoItem.POSITION | ServoItem.POSITION_ERROR)
            counts.append(s.position + s.position_error)
        position = tuple(
            end + (c - e) / scale if address else end
            for end, c, e, scale, address in zip(self.last_end, counts, expected, path.scales,
                                                 path.axes))
        return RunEnd(_t(position), (counts[0], counts[1], counts[2]), expected, self.elements)

