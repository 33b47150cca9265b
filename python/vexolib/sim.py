"""The module simulator from Python: a simulated network on a pseudo-terminal.

    with vexolib.simulate("servo:75,servo:75,step:1,io:1") as port:
        with vexolib.Network(port) as net:
            ...

``simulate`` starts the ``vexo-sim`` program, which plays the listed modules on a new
pseudo-terminal, yields the terminal's device name, and stops the program on exit.
"""
from __future__ import annotations

import contextlib
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Iterator, Optional, Sequence, Union

from .errors import LibraryNotFoundError, SimulatorError

__all__ = ["SIMULATOR_ENV", "find_simulator", "simulate"]

#: Environment variable naming the vexo-sim program (a file) or the directory holding it.
SIMULATOR_ENV = "VEXO_SIM_PATH"
SIMULATOR_NAME = "vexo-sim"
DEFAULT_MODULES = "servo:75,servo:75,step:1,io:1"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))


def _runnable(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def find_simulator() -> str:
    """Where vexo-sim is: next to this package, else the file or directory named by
    ``VEXO_SIM_PATH``, else the system's PATH. Raises ``LibraryNotFoundError`` naming the
    three places when none has it."""
    here = os.path.join(_PACKAGE_DIR, SIMULATOR_NAME)
    if _runnable(here):
        return here
    env = os.environ.get(SIMULATOR_ENV)
    if env:
        c = os.path.join(env, SIMULATOR_NAME) if os.path.isdir(env) else env
        if _runnable(c):
            return c
        raise LibraryNotFoundError(f"{SIMULATOR_ENV}={env} names no runnable {SIMULATOR_NAME}")
    found = shutil.which(SIMULATOR_NAME)
    if found:
        return found
    raise LibraryNotFoundError(
        f"the {SIMULATOR_NAME} program was not found: not next to the package ({_PACKAGE_DIR}), "
        f"no {SIMULATOR_ENV} in the environment (set it to the program or its directory), "
        "and not on PATH"
    )


def _module_list(modules: Union[str, Sequence[str]]) -> str:
    if isinstance(modules, str):
        text = modules
    elif isinstance(modules, (list, tuple)) and all(isinstance(m, str) for m in modules):
        text = ",".join(modules)
    else:
        raise TypeError("modules must be a module list: a string like 'servo:75,step:1' "
                        "or a list of items")
    if not text or "\0" in text or text.startswith("-"):
        raise ValueError(f"modules {text!r} is not a module list")
    return text


@contextlib.contextmanager
def simulate(
    modules: Union[str, Sequence[str]] = DEFAULT_MODULES,
    *,
    wire_timing: bool = False,
    reply_delay_us: Optional[int] = None,
    timeout: float = 10.0,
) -> Iterator[str]:
    """Starts vexo-sim with the modules listed (``TYPE:VERSION[@RATE][#ADDR]`` items in chain
    order, separated by commas or given as a list; TYPE servo, servo90, step or io) and
    yields the device name of its line. On exit the program is stopped.

    wire_timing makes every byte take 10 bit times at the line's rate; reply_delay_us makes
    modules answer that many microseconds after a packet. Raises ``SimulatorError`` when
    the program refuses the list or does not name its line within timeout seconds."""
    args = [find_simulator(), "--modules", _module_list(modules)]
    if wire_timing:
        args.append("--wire-timing")
    if reply_delay_us is not None:
        d = reply_delay_us
        if isinstance(d, bool) or not isinstance(d, int) or d < 0:
            raise ValueError(f"reply_delay_us must be an integer 0 or above, not {d!r}")
        args += ["--reply-delay-us", str(reply_delay_us)]

    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=errors)
        try:
            port = _first_line(proc, timeout)
            if port is None:
                try:
                    proc.wait(timeout=1)
                except subprocess.TimeoutExpired:
                    pass
                errors.seek(0)
                why = errors.read().decode(errors="replace").strip().split("\n", 1)[0]
                raise SimulatorError(
                    f"{SIMULATOR_NAME} --modules {args[2]} did not start"
                    + (f" (exit status {proc.returncode})" if proc.returncode is not None else "")
                    + (f": {why}" if why else ""))
            yield port
        finally:
            _stop(proc)


def _first_line(proc: "subprocess.Popen[bytes]", timeout: float) -> Optional[str]:
    assert proc.stdout is not None
    fd = proc.stdout.fileno()
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            return None
        data += chunk
    line = data.split(b"\n", 1)[0].decode(errors="replace").strip()
    return line or None


def _stop(proc: "subprocess.Popen[bytes]") -> None:
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if proc.stdout is not None:
        proc.stdout.close()
