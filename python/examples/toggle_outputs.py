"""Toggles the outputs of an I/O module, one pin after the other, and reads each pattern
back on the module's inputs.

    python3 toggle_outputs.py                   # on a simulated network
    python3 toggle_outputs.py --port /dev/ttyUSB0 --io 5
"""
import argparse
import contextlib

import vexolib
from vexolib import IoItem


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    ap.add_argument("--io", type=int, default=1, help="address of the I/O module")
    ap.add_argument("--pins", type=int, default=4, help="pins 0 to PINS-1 become outputs")
    args = ap.parse_args()

    line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate("io:1")
    ok = True
    # A real network may still be addressed at its rate from an earlier run (closing does
    # not reset the modules): a full start-up finds and resets it wherever it was left.
    start = "full" if args.port else "init"
    with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
        io = net.io(args.io)
        io.define_status(IoItem.INPUTS)
        for pin in range(args.pins):
            io.set_direction(pin, output=True)
        for pin in range(args.pins):
            for on in (True, False):
                io.set_output(pin, on)  # the reply carries the inputs
                mask = 1 << pin
                back = bool(io.inputs & mask)
                print(f"pin {pin} {'on ' if on else 'off'}: outputs 0x{io.outputs:03X}, "
                      f"inputs 0x{io.inputs:03X}{'' if back == on else '  <- mismatch'}")
                ok = ok and back == on
    print("every pin read back" if ok else "a pin did NOT read back")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
