"""The planner from Python: set-up checks, queueing with its refusals as exceptions, and a
path streamed to the end with progress."""
import math

import pytest

import vexolib
from vexolib import ServoItem


def _where(net, addresses):
    out = []
    for a in addresses:
        s = net.servo(a)
        s.read_status(ServoItem.POSITION | ServoItem.POSITION_ERROR)
        out.append(s.position + s.position_error)
    return out


def test_a_path_runs_to_its_end_with_progress(net):
    start = _where(net, (1, 2, 3))
    path = net.path(1, 2, 3, scale=(100.0, 50.0, 10.0), rate=60, accel=500.0, feed=40.0,
                    tolerance=15.0)
    path.clear((1, 1, 1))
    path.line((11, 1, 1))                       # X 10 mm
    assert path.arc((21, 11, 1), center=(11, 11, 1)) == 1  # a quarter circle to X +10, Y +10
    path.line((21, 21, 3))                      # on along Y with a little Z
    assert path.segments == 3
    expected = path.time
    assert 0.5 < expected < 10

    seen = []
    last = path.run(progress=seen.append)
    assert last.done and last.remaining == 0.0 and seen[-1] is last
    in_work = [p.segment for p in seen if p.segment is not None]
    assert in_work == sorted(in_work) and in_work[-1] == 2
    remaining = [p.remaining for p in seen]
    assert remaining[0] > remaining[len(remaining) // 2] > remaining[-1]
    end = _where(net, (1, 2, 3))
    moved = [e - s for s, e in zip(start, end)]
    assert all(abs(m - w) <= 1 for m, w in zip(moved, (2000, 1000, 20))), moved


def test_segments_may_be_queued_while_the_path_runs(net):
    path = net.path(1, scale=100.0, rate=120, accel=1000.0, feed=50.0)
    start = _where(net, (1,))[0]
    path.clear((0,))
    path.line((30,))
    added = False
    for p in path.stream():
        if not added and p.segment == 0:
            path.line((40,))  # behind the segment in work
            added = True
    assert added
    assert abs(_where(net, (1,))[0] - start - 4000) <= 1


@pytest.mark.parametrize("queue, error", [
    (lambda p: (p.line((10, 0)), p.line((10, 10))), vexolib.TangentBreakError),  # 90 degrees
    (lambda p: p.arc((10, 0), center=(0, 3)), vexolib.PathGeometryError),  # not on the circle
    (lambda p: p.line((float("nan"), 0)), ValueError),
    (lambda p: p.line((1, 2, 3, 4)), ValueError),
    (lambda p: p.line(5), TypeError),
])
def test_a_segment_the_planner_refuses_raises(net, queue, error):
    path = net.path(1, 2, scale=100.0, tolerance=3.0, feed=10.0)
    path.clear((0, 0))
    with pytest.raises(error) as e:
        queue(path)
    if isinstance(e.value, vexolib.PathError):
        assert e.value.function in ("AddLineSeg", "AddArcSeg") and e.value.result < 0


def test_a_full_queue_says_so(net):
    path = net.path(1, scale=100.0, feed=10.0)
    path.clear((0,))
    size = vexolib.capi.CONSTANTS["PathQueueSize"]
    for i in range(size):
        path.line((i + 1,))
    with pytest.raises(vexolib.QueueFullError) as e:
        path.line((size + 1,))
    assert e.value.result == -2 and path.segments == size


@pytest.mark.parametrize("axes, settings, error, words", [
    ((4,), {}, vexolib.ModuleKindError, "not a servo"),
    ((lambda net: net[5],), {}, vexolib.ModuleKindError, "module 5 is I/O, not a servo"),
    ((6,), {}, vexolib.ModuleKindError, "no module at address 6"),
    ((1, None, 2), {}, ValueError, "Z axis needs a Y axis"),
    ((1, 1), {}, ValueError, "different servo"),
    ((1,), {"rate": 50}, ValueError, "30, 60 or 120"),
    ((1,), {"scale": 0.0}, ValueError, "scale"),
    ((1,), {"accel": -1.0}, ValueError, "above 0"),
    ((1,), {"group": 0xFF}, ValueError, "group of their own"),
    ((1,), {"buffer": 200}, ValueError, "1 to 87"),
])
def test_a_set_up_the_planner_cannot_run_is_refused(net, axes, settings, error, words):
    axes = [a(net) if callable(a) else a for a in axes]
    with pytest.raises(error, match=words):
        net.path(*axes, **settings)


def test_a_servo_without_path_mode_cannot_be_an_axis():
    with vexolib.simulate("servo:65") as port, vexolib.Network(port) as net:
        with pytest.raises(vexolib.ModuleKindError, match="path mode needs 70 to 79"):
            net.path(1)


def test_a_path_needs_a_feedrate_and_gives_way_to_a_newer_one(net):
    old = net.path(1, scale=100.0)
    old.clear((0,))
    old.line((1,))
    with pytest.raises(vexolib.PathError, match="feedrate is 0"):
        next(old.stream())
    new = net.path(2, scale=100.0)
    with pytest.raises(vexolib.PathError, match="replaced"):
        old.line((2,))
    new.clear((0,))
    assert new.segments == 0 and math.isfinite(new.time)
