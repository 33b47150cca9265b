"""Networks and modules on the simulator: start-up modes, the module table, each module
kind, groups, failures as exceptions, and a closed network."""
import threading
import time

import pytest

import vexolib
from vexolib import ModuleKind, ServoItem, ServoStop, StepItem, IoItem


def test_the_table_shows_each_module_with_its_kind_version_and_group():
    with vexolib.simulate("servo:75,servo90:3,step:1,io:2,7:4") as port, \
            vexolib.Network(port, baud=57600) as net:
        rows = [(m.address, m.kind, m.version, m.group, type(m).__name__) for m in net.modules]
        assert rows == [
            (1, ModuleKind.SERVO, 75, None, "Servo"),
            (2, ModuleKind.SERVO90, 3, None, "Servo"),
            (3, ModuleKind.STEPPER, 1, None, "Stepper"),
            (4, ModuleKind.IO, 2, None, "Io"),
            (5, ModuleKind.NONE, 4, None, "Module"),  # a type this library does not drive
        ]
        assert net[5].type_code == 7
        assert len(net) == 5 and list(net) == list(net.modules)
        assert net.servo(2) is net[2] and net.stepper(3) is net[3] and net.io(4) is net[4]


@pytest.mark.parametrize("call, error, words", [
    (lambda net: net.servo(4), vexolib.ModuleKindError, "module 4 is stepper, not a servo"),
    (lambda net: net.io(1), vexolib.ModuleKindError, "not an I/O module"),
    (lambda net: net[6], vexolib.ModuleKindError, "network has 5 modules"),
    (lambda net: net[0], ValueError, "1 to 32"),
    (lambda net: net[33], ValueError, "1 to 32"),
    (lambda net: net["1"], TypeError, "integer"),
    (lambda net: net.group(0x05), ValueError, "bit 7"),
    (lambda net: net.servo(1).read_status(256), ValueError, "0 to 255"),
    (lambda net: net.servo(1).move_to(2**31, 1, 1), ValueError, "position"),
    (lambda net: net.servo(1).move_to(100, 0, 1), ValueError, "above 0"),
    (lambda net: net.servo(1).set_gains(40000, 0, 0, 0, 0, 0, 0), ValueError, "gain1"),
    (lambda net: net.io(5).set_output(16), ValueError, "bit"),
    (lambda net: net.send(1, 16), ValueError, "command code"),
    (lambda net: net.send(1, 14, 5), TypeError, "data must be bytes"),
    (lambda net: net.send(1, 14, bytes(16)), ValueError, "at most 15"),
    (lambda net: net.change_baud(38400), ValueError, "baud"),
    (lambda net: net.stepper(4).move_unprofiled(0, 10.0), ValueError, "period must be"),
    (lambda net: net.stepper(4).move_unprofiled(0, float("nan")), ValueError, "finite"),
])
def test_arguments_a_module_cannot_take_raise_before_anything_is_sent(net, call, error, words):
    with pytest.raises(error, match=words):
        call(net)
    assert net.failed_exchanges == 0


@pytest.mark.parametrize("call, function, address", [
    # The library refuses these and sends nothing: each comes back as its own CommandError.
    (lambda net: net.io(5).set_output(13), "IoSetOutBit", 5),
    (lambda net: net.servo(1).eeprom_control(0), "ServoEEPROMCtrl", 1),  # no stored settings
    (lambda net: net.servo(1).add_path_points([20000]), "ServoAddPathPoints", 1),  # step too big
])
def test_a_command_the_library_refuses_raises_with_function_address_and_result(net, call,
                                                                                function, address):
    with pytest.raises(vexolib.CommandError) as e:
        call(net)
    assert (e.value.function, e.value.address, e.value.result) == (function, address, 0)
    assert f"to module {address}" in str(e.value)


def test_a_module_that_stops_answering_raises_and_counts_the_failures():
    with vexolib.simulate("servo:75") as port:
        net = vexolib.Network(port)
        net.servo(1).no_op()
    try:  # the simulator is gone: no reply arrives
        with pytest.raises(vexolib.CommandError, match="no valid status reply") as e:
            net.servo(1).no_op()
        assert e.value.function == "VexoNoOp" and net.failed_exchanges == 1
    finally:
        net.close()


def test_start_modes_find_modules_left_at_another_rate_or_address():
    with vexolib.simulate("servo:75@57600,step:1@57600") as port:
        with pytest.raises(vexolib.StartupError, match="start='full'") as e:
            vexolib.Network(port, baud=57600)
        assert e.value.function == "VexoInit" and e.value.result == 0
        with vexolib.Network(port, baud=57600, start="full") as net:
            assert [m.kind for m in net.modules] == [ModuleKind.SERVO, ModuleKind.STEPPER]
    with vexolib.simulate("servo:75@57600#1,io:1@57600#2") as port:
        with vexolib.Network(port, baud=57600, start="restore") as net:
            assert [(m.address, m.kind) for m in net.modules] == [(1, ModuleKind.SERVO),
                                                                   (2, ModuleKind.IO)]


@pytest.mark.parametrize("args, error", [
    (("/nonexistent/port",), vexolib.StartupError),
    ((42,), TypeError),
    (("{port}", 12345), ValueError),
    (("{port}", 19200, "warm"), ValueError),
])
def test_a_network_that_cannot_start_leaves_the_process_free_for_the_next(sim_port, args, error):
    args = tuple(a.format(port=sim_port) if isinstance(a, str) else a for a in args)
    with pytest.raises(error):
        vexolib.Network(*args)
    with vexolib.Network(sim_port) as net:
        assert len(net) == 5


def test_a_port_that_cannot_be_opened_is_named_as_such():
    with pytest.raises(vexolib.StartupError, match="cannot open /nonexistent/port: No such file"):
        vexolib.Network("/nonexistent/port")


def test_one_network_per_process(sim_port):
    with vexolib.Network(sim_port) as net:
        with pytest.raises(vexolib.NetworkBusyError, match="already open"):
            vexolib.Network(sim_port)
        assert net.servo(1).version == 75  # the refusal left the open one alone
    with vexolib.Network(sim_port) as again:
        assert len(again) == 5


def test_everything_of_a_closed_network_raises(sim_port):
    with vexolib.Network(sim_port) as net:
        servo, io, group = net.servo(1), net.io(5), net.everyone
        path = net.path(1, 2, scale=10.0)
    assert net.closed
    net.close()  # closing again does nothing
    uses = [
        lambda: net.modules, lambda: net[1], lambda: net.failed_exchanges,
        lambda: servo.position, lambda: servo.no_op(), lambda: servo.move_to(1, 1, 1),
        lambda: io.set_outputs(1), lambda: io.inputs, lambda: group.no_op(),
        lambda: path.line((1, 0)), lambda: path.time, lambda: list(path.stream()),
        lambda: net.path(1),
    ]
    for use in uses:
        with pytest.raises(vexolib.NetworkClosedError):
            use()
    assert "closed" in repr(servo)


def test_servo_commands_reach_the_module_and_read_back(net):
    servo = net.servo(1)
    servo.define_status(ServoItem.POSITION | ServoItem.AUX)
    assert servo.status_items == ServoItem.POSITION | ServoItem.AUX
    servo.set_gains(100, 1000, 0, 0, 255, 0, 4000, servo_rate=1, gain9=0)
    assert servo.gains == (100, 1000, 0, 0, 255, 0, 4000, 1, 0)
    servo.set_gains(*servo.gains)
    servo.enable()
    assert servo.stop_control == ServoStop.AMPLIFIER_ON
    servo.move_to(-3000, velocity=8 << 16, acceleration=1 << 12)
    assert (servo.commanded_position, servo.move_control) == (-3000, 0x97)
    servo.wait_until_done(timeout=10)
    assert servo.position == -3000 and servo.move_done
    servo.set_outputs(0x50, 1, 2, 3, 4)
    assert servo.outports == (1, 0, 3, 0) and servo.io_control == 0x50
    servo.reset_position()
    net.send(1, vexolib.capi.CONSTANTS["CmdNoOp"])  # a raw command, its reply decoded
    assert servo.position == 0


def test_stepper_commands_reach_the_module_and_read_back(net):
    stepper = net.stepper(4)
    stepper.set_params(control_mode=8, min_speed=1, run_current=100, hold_current=30,
                       thermal_limit=0, emergency_acceleration=200)
    assert (stepper.control_mode, stepper.step_range, stepper.emergency_acceleration) == (8, 3, 200)
    stepper.define_status(StepItem.POSITION)
    stepper.move_to(800, speed=50, acceleration=40)
    stepper.wait_until_done(timeout=10)
    assert stepper.position == 800
    stepper.move_unprofiled(1000, period=1000.0,
                            mode=vexolib.StepMode.POSITION | vexolib.StepMode.STEP_TIME)
    assert stepper.step_period == 1000.0 and stepper.commanded_step_time == 60552
    stepper.wait_until_done(timeout=10)
    assert stepper.position == 1000


def test_io_outputs_and_pwm_read_back(net):
    io = net.io(5)
    io.define_status(IoItem.INPUTS)
    for pin in range(3):
        io.set_direction(pin, output=True)
    assert io.directions == 0x0FFF & ~0b111
    io.set_outputs(0b101)
    assert io.outputs == 0b101 and io.inputs & 0b111 == 0b101
    io.set_output(1)
    io.set_output(0, on=False)
    assert io.outputs == 0b110 and io.inputs & 0b111 == 0b110
    assert io.input(1) and not io.input(0)
    io.set_pwm(10, 200)
    assert io.pwm == (10, 200)


def test_a_group_moves_its_servos_together_and_answers_through_its_leader(net):
    for a in (1, 2):
        net.servo(a).define_status(ServoItem.POSITION)
        net.servo(a).enable()
    group = net.make_group(0x81, [1, 2], leader=2)
    assert [m.address for m in group.members] == [1, 2]
    assert group.leader is net[2] and net[2].is_leader and not net[1].is_leader
    assert net[3].group is None
    net.servo(1).move_to(1000, 8 << 16, 1 << 12, start=False)
    net.servo(2).move_to(2000, 8 << 16, 1 << 12, start=False)
    group.start_motion()
    net.servo(2).wait_until_done()
    net.servo(1).wait_until_done()
    assert (net.servo(1).position, net.servo(2).position) == (1000, 2000)
    group.stop_servos(ServoStop.AMPLIFIER_ON | ServoStop.STOP_NOW)
    assert [net.servo(a).stop_control for a in (1, 2, 3)] == [0x05, 0x05, 0]
    with pytest.raises(ValueError, match="not a member"):
        net.make_group(0x82, [1], leader=3)
    assert len(net.everyone.members) == 5


def test_threads_take_turns_at_the_library(net):
    errors = []

    def poll(addr):
        try:
            for _ in range(20):
                net[addr].no_op()
        except Exception as e:  # pragma: no cover - shown by the assertion
            errors.append(e)

    threads = [threading.Thread(target=poll, args=(a,)) for a in (1, 2, 4, 5)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and net.failed_exchanges == 0


def test_help_reads_like_the_header():
    for cls in (vexolib.Network, vexolib.Servo, vexolib.Stepper, vexolib.Io, vexolib.Group,
                vexolib.Path):
        assert cls.__doc__
        for name, member in vars(cls).items():
            if not name.startswith("_"):
                doc = member.__doc__
                assert doc and doc.strip(), f"{cls.__name__}.{name} has no docstring"


def test_waiting_for_a_move_gives_up_after_its_timeout(net):
    servo = net.servo(2)
    servo.enable()
    servo.move_to(10**6, velocity=1 << 16, acceleration=1 << 12)  # far too far for the wait
    t0 = time.monotonic()
    with pytest.raises(vexolib.WaitTimeout) as e:
        servo.wait_until_done(timeout=0.3)
    assert 0.3 <= time.monotonic() - t0 < 3.0
    assert e.value.address == 2 and isinstance(e.value, TimeoutError)
