"""Leaving a network, however the script leaves it: a running path comes to rest on the path,
no module is reset, the drives hold with their amplifiers on; shutdown() resets them."""
import gc
import time

import pytest

import vexolib
from vexolib import ServoItem

BAUD = 115200
AXES = (1, 2)
AUX_SERVO_ON = 0x04  # auxiliary status bit: the drive's amplifier is on, its loop closed


class Interrupted(Exception):
    pass


def lookahead(net):
    path = net.lookahead_path(*AXES, scale=100.0, accel=200.0, feed=40.0)
    path.line((300, 100))  # several seconds of motion
    return path, lambda p: p.velocity >= 40.0


def planner(net):
    path = net.path(*AXES, scale=100.0, accel=200.0, feed=40.0)
    path.clear((0, 0))
    path.line((300, 100))
    return path, lambda p: p.velocity >= 100


def leave_by(exception):
    """Runs the path in a with block and leaves it by raising exception once at speed.
    Returns the last X point sent before."""
    def leave(port, make_path):
        with pytest.raises(exception):
            with vexolib.Network(port, baud=BAUD) as net:
                path, at_speed = make_path(net)
                for p in path.stream():
                    if at_speed(p):
                        sent = net.servo(1).path_position
                        raise exception("left mid-path")
        return sent
    return leave


def leave_by_collection(port, make_path):
    """Drops the network mid-path without closing it: collecting it closes it."""
    net = vexolib.Network(port, baud=BAUD)
    path, at_speed = make_path(net)
    for p in path.stream():
        if at_speed(p):
            break
    sent = net.servo(1).path_position
    del net, path, p
    gc.collect()
    return sent


def standing_drives(port):
    """Finds the network as it was left, without a reset (a restore at the rate), and reads
    each axis twice, 0.2 s apart: (position, velocity, aux) pairs."""
    with vexolib.Network(port, baud=BAUD, start="restore") as net:
        items = ServoItem.POSITION | ServoItem.VELOCITY | ServoItem.AUX
        reads = []
        for _ in range(2):
            row = []
            for a in AXES:
                s = net.servo(a)
                s.read_status(items)
                row.append((s.position, s.velocity, s.aux))
            reads.append(row)
            time.sleep(0.2)
        return reads


@pytest.mark.parametrize("make_path", [lookahead, planner], ids=["lookahead", "planner"])
@pytest.mark.parametrize("leave", [leave_by(Interrupted), leave_by(KeyboardInterrupt),
                                   leave_by_collection],
                         ids=["exception", "ctrl-c", "collected"])
def test_leaving_mid_path_brings_the_axes_to_rest_without_a_reset(make_path, leave):
    with vexolib.simulate("servo:75,servo:75") as port:
        sent = leave(port, make_path)
        # A reset would have left the modules unaddressed at 19200 with positions lost: the
        # restore at the rate finds both, where the path was left, standing, servo on.
        first, again = standing_drives(port)
    assert first == again, "the axes still move after the network was closed"
    (x, xv, xaux), (y, yv, yaux) = first
    assert 100 * 3 < x < 100 * 300 and 100 * 1 < y < 100 * 100  # mid-path, not reset to 0
    assert abs(x - 3 * y) <= 100, "the axes left the path while braking"
    # They braked beyond the last point sent: 40 mm/s at 200 mm/s² takes 4 mm along the
    # path, 3.8 mm of X (bounded here by twice that). Running dry would have stopped them
    # dead on that point.
    assert 200 < x - sent < 760
    assert xv == yv == 0
    assert xaux & AUX_SERVO_ON and yaux & AUX_SERVO_ON
    assert not (xaux | yaux) & vexolib.capi.CONSTANTS["ServoAuxPathMode"]


def test_a_network_left_at_rest_is_closed_without_traffic_for_the_path():
    with vexolib.simulate("servo:75,servo:75") as port:
        with vexolib.Network(port, baud=BAUD) as net:
            path = net.lookahead_path(*AXES, scale=100.0, accel=200.0, feed=40.0)
            path.line((2, 1))
            path.run()
        (x, _, aux), (y, _, _) = standing_drives(port)[0]
    assert (x, y) == (200, 100) and aux & AUX_SERVO_ON


def test_shutdown_resets_every_module():
    with vexolib.simulate("servo:75,servo:75") as port:
        net = vexolib.Network(port, baud=BAUD)
        net.shutdown()
        assert net.closed
        net.shutdown()  # a second time does nothing
        with pytest.raises(vexolib.StartupError, match="found no module"):
            vexolib.Network(port, baud=BAUD, start="restore")
        with vexolib.Network(port) as again:  # reset modules wait at 19200, unaddressed
            assert len(again) == 2
