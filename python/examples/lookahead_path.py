"""Runs a short path on three servo axes through the look-ahead generator: a corner passed
at speed, a dwell, a helix and a hold released after half a second, and prints where the
axes ended against where the path says they must.

    python3 lookahead_path.py                    # on a simulated network
    python3 lookahead_path.py --port /dev/ttyUSB0 --axes 1,2,3 --scale 100
"""
import argparse
import contextlib
import time

import vexolib


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    ap.add_argument("--axes", default="1,2,3", help="addresses of the X, Y and Z servos")
    ap.add_argument("--scale", type=float, default=100.0, help="counts per millimetre")
    ap.add_argument("--feed", type=float, default=30.0, help="millimetres per second")
    ap.add_argument("--accel", type=float, default=500.0, help="millimetres per second squared")
    args = ap.parse_args()
    axes = [int(a) for a in args.axes.split(",")]

    modules = "servo:75,servo:75,servo:75"
    line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate(modules)
    # A real network may still be addressed at its rate from an earlier run (closing does
    # not reset the modules): a full start-up finds and resets it wherever it was left.
    start = "full" if args.port else "init"
    with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
        path = net.lookahead_path(*axes, scale=args.scale, accel=args.accel, tolerance=0.01,
                                  feed=args.feed)
        path.line((10, 0, 0))
        path.line((10, 8, 0))                   # a corner of 90 degrees, slowed, not stopped
        path.dwell(0.2)
        path.arc((14, 12, 2), center=(14, 8, 0), normal=(0, 0, -1), feed=20.0)  # a helix
        path.hold()
        last = path.line((5, 2, 1), feed=40.0)
        print(f"{last + 1} elements, about {path.time:.2f} s of motion plus the hold")

        arrived = None

        def on_hold(index: int) -> bool:
            nonlocal arrived
            if arrived is None:
                arrived = time.monotonic()
                print(f"  standing at hold {index}; releasing it in 0.5 s")
            return time.monotonic() - arrived >= 0.5

        shown = -1

        def progress(p: vexolib.LookProgress) -> None:
            nonlocal shown
            if p.element != shown and p.element <= last and p.holding is None:
                shown = p.element
                print(f"  element {p.element} in work, {p.remaining:.2f} s left "
                      f"(newest point sent at {p.velocity:.1f} mm/s)")

        t0 = time.monotonic()
        path.run(progress=progress, on_hold=on_hold)
        print(f"path complete in {time.monotonic() - t0:.1f} s")
        expected = path.end_counts()
        ok = True
        for name, address, want in zip("XYZ", axes, expected):
            s = net.servo(address)
            s.read_status(vexolib.ServoItem.POSITION | vexolib.ServoItem.POSITION_ERROR)
            at = s.position + s.position_error
            print(f"{name} servo {address}: ended at {at} counts, the path's end is {want}")
            ok = ok and abs(at - want) <= 1
    print("every axis ended on the path's end" if ok else "an axis did NOT end on the path's end")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
