"""Runs a G-code file on three servo axes: checks it (a refused file is listed, not run),
prepares its corners for the look-ahead generator, streams it to its end and prints where
the axes ended. Without a file it runs a small bundled part.

    python3 run_gcode.py                          # the bundled part, on a simulated network
    python3 run_gcode.py part.nc --scale 100
    python3 run_gcode.py part.nc --port /dev/ttyUSB0 --axes 1,2,3 --scale 400
"""
import argparse
import contextlib
import sys

import vexolib

# A pocket's outline with a rounded corner, a spindle, a dwell and a message on the way.
PART = """\
(a small bundled part)
G21 G90 G17
G0 X0 Y0 Z1
M3 S12000
G1 Z0 F300
G1 X12 F1200
G3 X16 Y4 I0 J4
G1 Y10
(MSG, halfway round)
G1 X4
G4 P0.2
G1 X0 Y6
G1 Y0
G0 Z1
M5
M2
"""


def describe(item) -> str:
    if isinstance(item, vexolib.toolpath.Message):
        return f"line {item.line}: message: {item.text}"
    a = item
    speed = f" at {a.rpm:g} rpm" if a.rpm and a.spindle != "off" else ""
    what = {"spindle": f"spindle {a.spindle}{speed}",
            "coolant": f"coolant mist {'on' if a.mist else 'off'}, flood {'on' if a.flood else 'off'}",
            "pause": f"{a.pause}" + (f": {a.message}" if a.message else "")}.get(a.kind, a.kind)
    return f"line {a.line}: {what}"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("file", nargs="?", help="G-code file (default: a small bundled part)")
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    ap.add_argument("--axes", default="1,2,3", help="addresses of the X, Y and Z servos")
    ap.add_argument("--scale", type=float, default=100.0, help="counts per millimetre")
    ap.add_argument("--accel", type=float, default=500.0, help="millimetres per second squared")
    ap.add_argument("--tolerance", type=float, default=0.02, help="path tolerance, mm")
    args = ap.parse_args()
    axes = [int(a) for a in args.axes.split(",")]

    settings = dict(tolerance_mm=args.tolerance, accel=args.accel)
    tp = (vexolib.ToolPath(args.file, **settings) if args.file
          else vexolib.ToolPath.from_text(PART, **settings))
    with tp:
        facts = tp.check()
        if facts.refused:
            for r in facts.refusals:
                print(f"line {r.line}: {r.text}", file=sys.stderr)
            print(f"{tp.name} is refused: nothing moved", file=sys.stderr)
            return 2
        low, high = facts.extent or ((0, 0, 0), (0, 0, 0))
        print(f"{facts.moves} moves over {facts.path_length:.1f} mm, from "
              f"({low[0]:.1f}, {low[1]:.1f}, {low[2]:.1f}) to "
              f"({high[0]:.1f}, {high[1]:.1f}, {high[2]:.1f})")

        modules = "servo:75,servo:75,servo:75"
        line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate(modules)
        # A real network may still be addressed at its rate from an earlier run (closing does
        # not reset the modules): a full start-up finds and resets it wherever it was left.
        start = "full" if args.port else "init"
        with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
            end = tp.run(net, axes=axes, scale=args.scale,
                         report=lambda item: print("  " + describe(item)))
        x, y, z = end.position
        print(f"{end.elements} elements run; the axes ended at X {x:.3f} Y {y:.3f} Z {z:.3f} mm")
        print("every axis ended on the path's end" if end.on_end
              else "an axis did NOT end on the path's end")
    return 0 if end.on_end else 1


if __name__ == "__main__":
    raise SystemExit(main())
