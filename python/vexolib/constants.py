"""Named codes: module kinds, status items, trajectory mode and stop bits, path facts.

The values come from ``capi.CONSTANTS``, the header's own constants, so they are typed once.
"""
from __future__ import annotations

import enum

from .capi import CONSTANTS as _C

__all__ = [
    "NETWORK_RATES",
    "PATH_RATES",
    "PLANNER_DEGREE",
    "IoItem",
    "ModuleKind",
    "ServoItem",
    "ServoMode",
    "ServoStop",
    "StepItem",
    "StepMode",
    "path_point_limit",
]


class ModuleKind(enum.IntEnum):
    """Module type codes, as modules report them."""

    SERVO = _C["ModTypeServo"]
    IO = _C["ModTypeIo"]
    STEPPER = _C["ModTypeStep"]
    SERVO90 = _C["ModTypeServo90"]
    NONE = _C["ModTypeNone"]

    @property
    def label(self) -> str:
        """A name for tables: servo, servo (type 90), stepper, I/O."""
        return {0: "servo", 2: "I/O", 3: "stepper", 90: "servo (type 90)"}.get(self.value, "none")


class ServoItem(enum.IntFlag):
    """Status items of a servo reply (define_status, read_status)."""

    POSITION = _C["ServoItemPos"]
    AD = _C["ServoItemAD"]
    VELOCITY = _C["ServoItemVel"]
    AUX = _C["ServoItemAux"]
    HOME = _C["ServoItemHome"]
    MODULE_TYPE = _C["ItemModType"]
    POSITION_ERROR = _C["ServoItemPError"]
    PATH_POINTS_OR_INPORTS = _C["ServoItemPathOrInports"]


class StepItem(enum.IntFlag):
    """Status items of a stepper reply."""

    POSITION = _C["StepItemPos"]
    AD = _C["StepItemAD"]
    STEP_TIME = _C["StepItemStepTime"]
    INPUT_BYTE = _C["StepItemInByte"]
    HOME = _C["StepItemHome"]
    MODULE_TYPE = _C["ItemModType"]
    IO_BYTE = _C["StepItemIoByte"]


class IoItem(enum.IntFlag):
    """Status items of an I/O module reply."""

    INPUTS = _C["IoItemInBits"]
    AD0 = _C["IoItemAD0"]
    AD1 = _C["IoItemAD1"]
    AD2 = _C["IoItemAD2"]
    TIMER = _C["IoItemTimer"]
    MODULE_TYPE = _C["ItemModType"]
    SYNCH_INPUTS = _C["IoItemSynchInBits"]
    SYNCH_TIMER = _C["IoItemSynchTimer"]


class ServoMode(enum.IntFlag):
    """Bits of a servo trajectory's mode byte. The first four select the fields sent; the
    others travel in the mode byte to the module."""

    POSITION = 0x01
    VELOCITY = 0x02
    ACCELERATION = 0x04
    PWM = 0x08
    SERVO_ON = 0x10  # clear: open-loop PWM
    VELOCITY_MODE = 0x20
    REVERSE = 0x40  # direction in velocity and PWM mode
    START_NOW = 0x80  # else the move waits for start_motion()


class ServoStop(enum.IntFlag):
    """Bits of a servo's stop byte."""

    AMPLIFIER_ON = 0x01
    MOTOR_OFF = 0x02
    STOP_NOW = 0x04
    BRAKE = 0x08  # decelerate to a stop
    PATH_POINT_COUNT = 0x20  # versions 70-79: replies carry the path point count


class StepMode(enum.IntFlag):
    """Bits of a stepper trajectory's mode byte."""

    POSITION = 0x01
    SPEED = 0x02
    ACCELERATION = 0x04
    STEP_TIME = 0x08  # unprofiled, at the step time's rate
    VELOCITY_MODE = 0x10
    REVERSE = 0x20


#: The rates a network runs at, in baud.
NETWORK_RATES = (9600, 19200, 57600, 115200)
#: Path rates (points per second, nominal) and the tick of each in microseconds.
PATH_RATES = {
    30: _C["PathTickUs30"],
    60: _C["PathTickUs60"],
    120: _C["PathTickUs120"],
}
_SHIFTS = {30: _C["PathPointShift30"], 60: _C["PathPointShift60"], 120: _C["PathPointShift120"]}
#: The planner's degree, in radians (single precision, a hair above pi/180).
PLANNER_DEGREE = _C["VEXO_PLANNER_DEGREE"]


def path_point_limit(rate: int) -> int:
    """Most counts one path point may step at a path rate (30, 60 or 120)."""
    return (1 << (16 - _SHIFTS[rate])) - 1
