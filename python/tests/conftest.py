"""Fixtures: the repository's header, and simulated networks opened through the package."""
import os
import pathlib
import subprocess
import sys

import pytest

import vexolib

HEADER = pathlib.Path(__file__).resolve().parents[2] / "include" / "vexolib.h"
EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"

# Three servos with path mode, a stepper and an I/O module: addresses 1 to 5.
STANDARD = "servo:75,servo:75,servo:75,step:1,io:1"


@pytest.fixture
def header_text() -> str:
    assert HEADER.is_file(), f"the public header is expected at {HEADER}"
    return HEADER.read_text()


@pytest.fixture
def sim_port():
    with vexolib.simulate(STANDARD) as port:
        yield port


@pytest.fixture
def net(sim_port):
    with vexolib.Network(sim_port, baud=115200) as n:
        yield n


def run_python(code: str, env: dict, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter (the one running the tests) with env."""
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=timeout)


def clean_env(**extra: str) -> dict:
    """The environment without any hint where the library and the simulator are."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("VEXOLIB_PATH", "VEXO_SIM_PATH", "LD_LIBRARY_PATH")}
    env.update(extra)
    return env
