"""Streams a circle to two servo axes through the path planner, with progress, and checks
that both axes end where they began.

    python3 stream_circle.py                    # on a simulated network
    python3 stream_circle.py --port /dev/ttyUSB0 --x 1 --y 2 --scale 100
"""
import argparse
import contextlib
import time

import vexolib


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    ap.add_argument("--x", type=int, default=1, help="address of the X servo")
    ap.add_argument("--y", type=int, default=2, help="address of the Y servo")
    ap.add_argument("--scale", type=float, default=100.0, help="counts per millimetre")
    ap.add_argument("--radius", type=float, default=10.0, help="millimetres")
    ap.add_argument("--feed", type=float, default=25.0, help="millimetres per second")
    args = ap.parse_args()

    line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate("servo:75,servo:75")
    # A real network may still be addressed at its rate from an earlier run (closing does
    # not reset the modules): a full start-up finds and resets it wherever it was left.
    start = "full" if args.port else "init"
    with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
        x, y = net.servo(args.x), net.servo(args.y)
        path = net.path(x, y, scale=args.scale, rate=60, accel=200.0, feed=args.feed)
        r = args.radius
        path.clear((r, 0))
        for end in ((0, r), (-r, 0), (0, -r), (r, 0)):  # four quarter arcs about the origin
            path.arc(end, center=(0, 0))
        print(f"circle of radius {r} mm at {args.feed} mm/s: {path.segments} arcs, "
              f"about {path.time:.1f} s")
        x.read_status(vexolib.ServoItem.POSITION)
        y.read_status(vexolib.ServoItem.POSITION)
        start = (x.position, y.position)

        t0 = shown = time.monotonic()
        for p in path.stream():
            if p.done or time.monotonic() - shown >= 0.5:
                shown = time.monotonic()
                if p.segment is not None:
                    print(f"  arc {p.segment + 1}, speed {p.velocity}%, {p.remaining:.1f} s left")
                else:
                    print(f"  {'done' if p.done else 'last points'}, {p.remaining:.1f} s left")
        print(f"circle complete in {time.monotonic() - t0:.1f} s")
        end = (x.position + x.position_error, y.position + y.position_error)
        print(f"X servo {x.address}: began at {start[0]}, ended at {end[0]} counts")
        print(f"Y servo {y.address}: began at {start[1]}, ended at {end[1]} counts")
        ok = all(abs(e - s) <= 1 for s, e in zip(start, end))
    print("both axes ended where they began" if ok else "an axis did NOT end where it began")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
