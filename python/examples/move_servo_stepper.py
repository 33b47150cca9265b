"""Moves a servo drive and a stepper drive out and back, and reports where they arrived.

    python3 move_servo_stepper.py               # on a simulated network
    python3 move_servo_stepper.py --port /dev/ttyUSB0 --servo 1 --stepper 3
"""
import argparse
import contextlib

import vexolib
from vexolib import ServoItem, StepItem


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", help="serial device of a real network (default: a simulated one)")
    ap.add_argument("--baud", type=int, default=115200, choices=vexolib.NETWORK_RATES)
    ap.add_argument("--servo", type=int, default=1, help="address of the servo drive")
    ap.add_argument("--stepper", type=int, default=2, help="address of the stepper drive")
    args = ap.parse_args()

    line = contextlib.nullcontext(args.port) if args.port else vexolib.simulate("servo:75,step:1")
    ok = True
    # A real network may still be addressed at its rate from an earlier run (closing does
    # not reset the modules): a full start-up finds and resets it wherever it was left.
    start = "full" if args.port else "init"
    with line as port, vexolib.Network(port, baud=args.baud, start=start) as net:
        servo = net.servo(args.servo)
        servo.define_status(ServoItem.POSITION | ServoItem.AUX)
        servo.set_gains(100, 1000, 0, 0, 255, 0, 4000, servo_rate=1, gain9=0)
        servo.enable()
        for target in (4000, 0):
            # 8 counts per servo tick at most, accelerating by 1/16 count per tick squared.
            servo.move_to(target, velocity=8 << 16, acceleration=1 << 12)
            servo.wait_until_done(timeout=10)
            print(f"servo {servo.address}: moved to {target} counts, at {servo.position}")
            ok = ok and servo.position == target

        stepper = net.stepper(args.stepper)
        stepper.set_params(control_mode=11, min_speed=1, run_current=100, hold_current=30,
                           thermal_limit=0, emergency_acceleration=255)
        stepper.define_status(StepItem.POSITION)
        for target in (1600, 0):
            stepper.move_to(target, speed=100, acceleration=40)  # 100 x 25 = 2500 steps/s
            stepper.wait_until_done(timeout=10)
            print(f"stepper {stepper.address}: moved to {target} steps, at {stepper.position}")
            ok = ok and stepper.position == target
    print("both drives arrived" if ok else "a drive did NOT arrive")
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
