"""Step-rate conversions of the stepper drives, for step-rate ranges 0 to 3.

A step time st stands for a rate of K / (B - st) steps per second, K and B fixed by the
range; periods are in microseconds per step. These need the shared library but no network.
"""
from __future__ import annotations

import math

from . import capi

__all__ = ["max_step_period", "min_step_period", "period_to_rate", "rate_to_period",
           "rate_to_step_time", "step_time_to_rate"]


def _range(r: int) -> int:
    if isinstance(r, bool) or not isinstance(r, int) or not 0 <= r <= 3:
        raise ValueError(f"step range must be 0 to 3, not {r!r}")
    return r


def _positive(x: float, what: str) -> float:
    if isinstance(x, bool) or not isinstance(x, (int, float)):
        raise TypeError(f"{what} must be a number, not {type(x).__name__}")
    if not (math.isfinite(x) and x > 0):
        raise ValueError(f"{what} must be finite and above 0, not {x}")
    return float(x)


def step_time_to_rate(step_time: int, step_range: int) -> float:
    """Steps per second of a step time 0 to 65535 (``StepTime2StepsPerSec``)."""
    st = step_time
    if isinstance(st, bool) or not isinstance(st, int) or not 0 <= st <= 0xFFFF:
        raise ValueError(f"step time must be 0 to 65535, not {step_time!r}")
    return capi.library().StepTime2StepsPerSec(step_time, _range(step_range))


def rate_to_step_time(rate: float, step_range: int) -> int:
    """Step time for a rate in steps per second (``StepsPerSec2StepTime``); the result may
    lie outside 0 to 65535 for rates the range cannot reach."""
    if isinstance(rate, bool) or not isinstance(rate, (int, float)) or \
            not math.isfinite(rate) or rate < 0:
        raise ValueError(f"rate must be a finite number of steps per second, 0 or above, "
                         f"not {rate!r}")
    return capi.library().StepsPerSec2StepTime(float(rate), _range(step_range))


def rate_to_period(rate: float) -> float:
    """Microseconds per step of a rate in steps per second (``StepsPerSec2mSecPerStep``)."""
    return capi.library().StepsPerSec2mSecPerStep(_positive(rate, "rate"))


def period_to_rate(period: float) -> float:
    """Steps per second of a period in microseconds (``mSecPerStep2StepsPerSec``)."""
    return capi.library().mSecPerStep2StepsPerSec(_positive(period, "period"))


def min_step_period(step_range: int) -> float:
    """Longest period of a range (step time 1), microseconds (``MinStepPeriod``)."""
    return capi.library().MinStepPeriod(_range(step_range))


def max_step_period(step_range: int) -> float:
    """Shortest period of a range, microseconds (``MaxStepPeriod``)."""
    return capi.library().MaxStepPeriod(_range(step_range))
