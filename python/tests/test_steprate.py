"""The stepper's step-rate conversions from Python."""
import math

import pytest

from vexolib import steprate


def test_conversions_agree_with_the_documented_values():
    assert steprate.rate_to_step_time(1000, 0) == 64913
    assert steprate.step_time_to_rate(64913, 0) == 1000.0
    assert steprate.rate_to_step_time(1000, 3) == 60552
    assert steprate.step_time_to_rate(65452, 3) == 50000.0
    assert steprate.rate_to_step_time(0, 2) == 65535
    assert steprate.rate_to_period(1000) == 1000.0 and steprate.period_to_rate(250.0) == 4000.0
    for r in range(4):
        slow, fast = steprate.min_step_period(r), steprate.max_step_period(r)
        assert slow > fast > 0
        assert steprate.rate_to_step_time(steprate.period_to_rate(slow), r) == 1
        assert steprate.rate_to_step_time(steprate.period_to_rate(fast), r) == 65452


@pytest.mark.parametrize("call", [
    lambda: steprate.rate_to_step_time(1000, 4),
    lambda: steprate.step_time_to_rate(70000, 0),
    lambda: steprate.rate_to_period(0),
    lambda: steprate.period_to_rate(math.inf),
    lambda: steprate.min_step_period(-1),
    lambda: steprate.rate_to_step_time(float("nan"), 0),
])
def test_values_outside_the_ranges_raise(call):
    with pytest.raises(ValueError):
        call()
