"""Every example runs to its end against the simulator."""
import os
import subprocess
import sys

import pytest

from conftest import EXAMPLES


@pytest.mark.parametrize("name, expected", [
    ("network_table.py", "   3  servo (type 90)        3"),
    ("move_servo_stepper.py", "both drives arrived"),
    ("toggle_outputs.py", "every pin read back"),
    ("stream_circle.py", "both axes ended where they began"),
    ("lookahead_path.py", "every axis ended on the path's end"),
    ("run_gcode.py", "the axes ended at X 0.000 Y 0.000 Z 1.000 mm"),
])
def test_example(name, expected):
    r = subprocess.run([sys.executable, str(EXAMPLES / name)], capture_output=True, text=True,
                       timeout=120, env=dict(os.environ))
    assert r.returncode == 0, r.stdout + r.stderr
    assert expected in r.stdout
