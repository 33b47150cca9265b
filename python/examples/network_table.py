"""Brings a network up and prints its module table.

    python3 network_table.py                    # on a simulated network
    python3 network_table.py --port /dev/ttyUSB0 --baud 115200
"""
import argparse
import contextlib

import vexolib


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    args = ap.parse_args()

    line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate(
        "servo:75,servo:75,servo90:3,step:1,io:1")
    # A real network may still be addressed at its rate from an earlier run (closing does
    # not reset the modules): a full start-up finds and resets it wherever it was left.
    start = "full" if args.port else "init"
    with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
        print(f"{len(net)} modules on {net.port} at {net.baud} baud:")
        print("addr  type             version  status  group")
        for m in net.modules:
            group = "none"
            if m.group is not None:
                group = f"0x{m.group:02X}" + (" (leader)" if m.is_leader else "")
            print(f"{m.address:4}  {m.kind.label:15}  {m.version:7}  0x{m.status:02X}    {group}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
