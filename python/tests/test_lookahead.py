"""The look-ahead generator from Python: a path with a corner, a dwell and a hold streamed in
one stream to three servos and ending on its end counts, its dry points against the points
streamed, and arguments refused before anything reaches the library."""
import math
import time

import pytest

import vexolib
from vexolib import ServoItem, capi

SCALE = 100.0
PATH_MODE = capi.CONSTANTS["ServoAuxPathMode"]


def _where(net, addresses):
    out = []
    for a in addresses:
        s = net.servo(a)
        s.read_status(ServoItem.POSITION | ServoItem.POSITION_ERROR)
        out.append(s.position + s.position_error)
    return out


def _count(v):
    """Counts of coordinate v, rounded half away from zero as the library rounds."""
    return int(math.copysign(math.floor(abs(v) * SCALE + 0.5), v))


def _look(net, **settings):
    base = dict(scale=SCALE, rate=60, buffer=30, accel=500.0, axis_accel=(0, 0, 300),
                tolerance=0.01, feed=30.0)
    base.update(settings)
    return net.lookahead_path(1, 2, 3, **base)


def _queue_corner_dwell_hold(path):
    assert path.line((10, 0, 0)) == 0
    assert path.line((10, 8, 0)) == 1                      # a corner of 90 degrees
    assert path.dwell(0.2) == 2
    assert path.arc((14, 12, 2), center=(14, 8, 0), normal=(0, 0, -1), feed=20.0) == 3
    assert path.hold() == 4
    assert path.line((2, 3, 1), feed=40.0) == 5


def test_a_path_with_a_corner_a_dwell_and_a_hold_ends_on_its_end_counts(net):
    x = net.servo(1)
    x.move_to(1234, velocity=8 << 16, acceleration=1 << 12)
    x.wait_until_done()
    start = _where(net, (1, 2, 3))
    assert start[0] == 1234

    path = _look(net)
    _queue_corner_dwell_hold(path)
    # Not placed yet: from coordinate 0 at count 0.
    assert path.end_counts() == (_count(2), _count(3), _count(1))
    planned = path.time
    assert 1.0 < planned < 5.0

    seen, stood, released_at = [], [], []

    def progress(p):
        seen.append((p, x.aux & PATH_MODE))  # the status of the stream's own exchange

    def on_hold(index):
        assert index == 4 and not released_at
        stood.append((time.monotonic(), _where(net, (1, 2, 3))))
        if stood[-1][0] - stood[0][0] >= 0.3:
            released_at.append(stood[-1][0])
            assert path.release() == 4
            return True  # released already: run() must not release a second time
        return False

    t0 = time.monotonic()
    last = path.run(progress=progress, on_hold=on_hold)
    elapsed = time.monotonic() - t0

    assert last.done and seen[-1][0] is last
    # Placed on the axes: X's end moved with its start; the axes ended on the end counts.
    ends = path.end_counts()
    assert ends == (start[0] + _count(2), start[1] + _count(3), start[2] + _count(1))
    assert _where(net, (1, 2, 3)) == list(ends)
    # The axes stood at the hold, on the helix's end, until Python released it. The hold is
    # told once the last point before it is taken, which the servo reaches within a tick.
    assert released_at
    hold_point = [start[0] + _count(14), start[1] + _count(12), start[2] + _count(2)]
    tick = capi.CONSTANTS["PathTickUs60"] / 1e6
    settled = [where for t, where in stood if t - stood[0][0] > 2 * tick]
    assert len(settled) >= 5 and all(where == hold_point for where in settled)
    assert elapsed >= planned + 0.3 - 0.05
    # One stream: path mode ran at every exchange while points were sent (the first start
    # excepted), through the corner, the dwell and the hold.
    sending = [(p, mode) for p, mode in seen if p.sent is not None]
    assert len(sending) > 20 and all(mode for _, mode in sending[1:])
    elements = [p.element for p, _ in seen]
    assert elements == sorted(elements) and {2, 3, 4, 5} <= set(elements)
    assert {p.holding for p, _ in seen} == {None, 4}
    assert max(p.velocity for p, _ in seen) > 20.0


def test_dry_points_are_the_points_streamed(net):
    path = _look(net, feed=25.0, buffer=8)  # a short buffer: many batches to compare

    def queue():
        path.clear((0, 0, 0))
        path.line((5, 5, 0))
        path.arc((10, 0, 0), center=(7.5, 2.5, 0), normal=(0, 0, -1))
        path.line((10, 0, 3), feed=10.0)

    queue()
    planned = path.time
    dry = list(path.dry_points(chunk=50))
    tick = capi.CONSTANTS["PathTickUs60"] / 1e6
    assert len(dry) == path.points_made and len(dry) * tick == pytest.approx(planned, abs=1e-9)
    assert dry[-1] == pytest.approx((10, 0, 3), abs=1e-9) and path.time == 0.0
    assert list(path.dry_points()) == []

    queue()
    anchor = _where(net, (1,))[0]
    lib = capi.library()
    streamed = {}
    for p in path.stream():
        if p.sent is not None:  # the newest X point the library accepted, by its number
            streamed[path.points_made] = lib.ServoGetPathPos(1)
    assert len(streamed) > 5 and max(streamed) == len(dry)
    for made, pos in streamed.items():
        assert pos == anchor + _count(dry[made - 1][0]), made
    assert _where(net, (1, 2, 3))[0] == anchor + _count(10)


def test_dry_points_release_holds_or_end_at_them(net):
    path = _look(net)
    _queue_corner_dwell_hold(path)
    before = list(path.dry_points(release_holds=False))
    assert path.holding == 4 and before[-1] == pytest.approx((14, 12, 2))
    after = list(path.dry_points())
    assert path.holding is None and after[-1] == pytest.approx((2, 3, 1))


def _spy(net, monkeypatch):
    calls = []
    real = net._call

    def call(name, *args):
        calls.append(name)
        return real(name, *args)

    monkeypatch.setattr(net, "_call", call)
    return calls


@pytest.mark.parametrize("act, error, words", [
    (lambda net, p: _look(net, accel=0.0), ValueError, "accel must be above 0"),
    (lambda net, p: _look(net, accel=math.nan), ValueError, "finite"),
    (lambda net, p: _look(net, axis_accel=(100, -1, 0)), ValueError, "axis_accel"),
    (lambda net, p: _look(net, axis_speed=-5), ValueError, "axis_speed"),
    (lambda net, p: _look(net, axis_speed=(1, 2, 3, 4)), ValueError, "1 to 3"),
    (lambda net, p: _look(net, tolerance=0), ValueError, "tolerance"),
    (lambda net, p: _look(net, feed=-1), ValueError, "feed"),
    (lambda net, p: p.set_limits(accel=math.inf), ValueError, "finite"),
    (lambda net, p: p.set_limits(tolerance=-0.01), ValueError, "tolerance"),
    (lambda net, p: p.line((1, 0, 0), feed=0), ValueError, "feed must be above 0"),
    (lambda net, p: p.line((math.nan, 0, 0)), ValueError, "finite"),
    (lambda net, p: p.line((1, 0, 0), junction=-1), ValueError, "junction"),
    (lambda net, p: p.line("12"), TypeError, "sequence"),
    (lambda net, p: p.arc((1, 1, 0), center=(0, 1, 0), feed=math.inf), ValueError, "finite"),
    (lambda net, p: p.dwell(-0.5), ValueError, "seconds"),
    (lambda net, p: setattr(p, "override", 1001), ValueError, "0 to 1000"),
    (lambda net, p: setattr(p, "override", -1), ValueError, "0 to 1000"),
    (lambda net, p: p.join_speed((0, 0, 0), (1, 0, 0), 1, 1), ValueError, "zero"),
    (lambda net, p: p.arc_speed(0), ValueError, "radius"),
    (lambda net, p: next(p.dry_points(chunk=0)), ValueError, "chunk"),
    (lambda net, p: next(p.stream(poll="x")), TypeError, "poll"),
])
def test_arguments_are_refused_before_anything_is_sent(net, monkeypatch, act, error, words):
    path = _look(net)
    path.line((5, 0, 0))
    queued = (path.time, path.end_counts(), path.limits)
    calls = _spy(net, monkeypatch)
    with pytest.raises(error, match=words):
        act(net, path)
    assert [c for c in calls if not c.startswith("VexoGet")] == []
    monkeypatch.undo()
    assert (path.time, path.end_counts(), path.limits) == queued
    path.line((5, 5, 0))  # the path still works: it was not replaced


def test_an_element_without_a_feed_needs_one(net):
    path = _look(net, feed=None)
    with pytest.raises(ValueError, match="no feed"):
        path.line((1, 0, 0))
    assert path.line((1, 0, 0), feed=5.0) == 0


@pytest.mark.parametrize("act, error, function, result", [
    (lambda p: p.line((0, 0, 0)), vexolib.PathGeometryError, "LookAddLine", -3),  # no length
    (lambda p: p.arc((2, 0, 0), center=(0, 3, 0)), vexolib.PathGeometryError, "LookAddArc", -3),
    (lambda p: p.arc((1, 0, 0), center=(0, 0, 0), normal=(0, 0, 0)), vexolib.PathGeometryError,
     "LookAddArc", -3),
    (lambda p: p.release(), vexolib.PathError, "LookRelease", -1),
    (lambda p: (p.hold(), p.line((1, 0, 0)), p.run()), vexolib.PathError, "LookHolding", 0),
])
def test_what_the_generator_refuses_raises_with_the_function_and_result(net, act, error,
                                                                      function, result):
    path = _look(net)
    with pytest.raises(error) as e:
        act(path)
    assert e.value.function == function and e.value.result == result


def test_the_limits_and_the_override_reach_the_generator(net):
    path = _look(net, accel=400.0, tolerance=0.05)
    arc = path.arc_speed(2.0)
    assert path.join_speed((1, 0, 0), (1, 0, 0), 5, 5) == math.inf      # tangent
    assert path.join_speed((1, 0, 0), (-1, 0, 0), 5, 5) == 0.0          # a reversal stops
    square = path.join_speed((1, 0, 0), (0, 1, 0), 5, 5)
    assert 0 < square < path.join_speed((1, 0, 0), (1, 1, 0), 5, 5)     # 90 slower than 45
    assert path.set_limits(accel=1600.0).accel == 1600.0 and path.limits.tolerance == 0.05
    assert path.arc_speed(2.0) > arc
    path.line((20, 0, 0), feed=50.0)
    full = path.time
    path.override = 50
    assert path.override == 50 and path.time > full * 1.5


def test_a_new_set_up_replaces_the_look_ahead_path(net):
    old = _look(net)
    net.path(1, scale=SCALE)
    with pytest.raises(vexolib.PathError, match="replaced"):
        old.line((1, 0, 0))
