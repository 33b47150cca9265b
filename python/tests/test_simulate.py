"""vexolib.simulate: the simulator program started, its line handed over, and stopped."""
import os

import pytest

import vexolib


def test_the_line_exists_while_the_simulator_runs_and_goes_with_it():
    with vexolib.simulate(["servo:75", "io:1"]) as port:
        assert os.path.exists(port)
        with vexolib.Network(port) as net:
            kinds = [m.kind for m in net.modules]
            assert kinds == [vexolib.ModuleKind.SERVO, vexolib.ModuleKind.IO]
    assert not os.path.exists(port)


def test_the_simulator_stops_when_the_block_raises():
    with pytest.raises(KeyError):
        with vexolib.simulate("io:1") as port:
            raise KeyError("from the block")
    assert not os.path.exists(port)


@pytest.mark.parametrize("modules, error, words", [
    ("servo:75,bogus:1", vexolib.SimulatorError, "did not start"),
    ("", ValueError, "not a module list"),
    ("--help", ValueError, "not a module list"),
    (75, TypeError, "module list"),
])
def test_a_list_the_simulator_cannot_play_is_reported(modules, error, words):
    with pytest.raises(error, match=words):
        with vexolib.simulate(modules):
            pass
