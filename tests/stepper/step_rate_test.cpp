// The step-rate conversions: documented values, exact round trips in every range, and
// inputs without a meaning (another range, zero, NaN, infinities, step times at the top).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "stepper/step_data.h"
#include "vexolib.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Top of each range's step-time scale: the step time whose rate would be infinite.
constexpr int32_t kTop[4] = {65538, 65540, 65544, 65552};

TEST(StepRate, DocumentedValues) {
    EXPECT_EQ(StepsPerSec2StepTime(1000, 0), 64913);
    EXPECT_EQ(StepTime2StepsPerSec(64913, 0), 1000.0);
    EXPECT_EQ(StepsPerSec2StepTime(1000, 3), 60552);
    EXPECT_EQ(StepTime2StepsPerSec(60552, 3), 1000.0);
    EXPECT_EQ(StepTime2StepsPerSec(65452, 3), 50000.0);
    EXPECT_EQ(StepTime2StepsPerSec(1, 0), 625000.0 / 65537.0);
    EXPECT_EQ(StepsPerSec2mSecPerStep(1000), 1000.0);  // microseconds, not milliseconds
    EXPECT_EQ(mSecPerStep2StepsPerSec(20), 50000.0);
}

TEST(StepRate, PeriodBoundsOfEveryRange) {
    struct Case {
        int32_t range;
        double longest, shortest;  // rounded to one decimal
    };
    const Case cases[] = {{0, 104859.2, 137.6}, {1, 52431.2, 70.4},
                          {2, 26217.2, 36.8},   {3, 13110.2, 20.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        EXPECT_NEAR(MinStepPeriod(c.range), c.longest, 0.05);
        EXPECT_NEAR(MaxStepPeriod(c.range), c.shortest, 0.05);
        // Back through the rate to the step times they stand for.
        EXPECT_EQ(StepsPerSec2StepTime(mSecPerStep2StepsPerSec(MinStepPeriod(c.range)), c.range),
                  1);
        EXPECT_EQ(StepsPerSec2StepTime(mSecPerStep2StepsPerSec(MaxStepPeriod(c.range)), c.range),
                  65452);
    }
    // A new stepper record starts at the longest period of its default range.
    EXPECT_EQ(vexo::kStepPeriodRange0Longest, MinStepPeriod(0));
    EXPECT_EQ(vexo::StepData{}.stepPeriod, MinStepPeriod(0));
}

TEST(StepRate, EveryStepTimeSurvivesTheRoundTrip) {
    for (int32_t range = 0; range < 4; ++range) {
        for (int32_t st = 0; st <= 0xFFFF; ++st) {
            const double rate = StepTime2StepsPerSec(st, range);
            ASSERT_GT(rate, 0.0) << "range " << range << " step time " << st;
            ASSERT_EQ(StepsPerSec2StepTime(rate, range), st)
                << "range " << range << " step time " << st;
        }
    }
}

TEST(StepRate, StepTimeRoundsHalvesUpAndIsNotClipped) {
    // K / x is exactly 1562.5 here: B - K / x ends in .5 and rounds up; a hair slower rate
    // stays below the half and rounds down.
    EXPECT_EQ(StepsPerSec2StepTime(400, 0), 63976);
    EXPECT_EQ(StepsPerSec2StepTime(399.99, 0), 63975);
    EXPECT_EQ(StepsPerSec2StepTime(3200, 3), 63990);
    // Rates below K / (65536 + addend) give negative step times, rates from K / addend up
    // give 65536 and more.
    EXPECT_LT(StepsPerSec2StepTime(1.0, 0), 0);
    EXPECT_EQ(StepsPerSec2StepTime(625000.0 / 2.5, 0), 65536);
    EXPECT_GT(StepsPerSec2StepTime(1e9, 3), 65536);
}

TEST(StepRate, OtherRangesGiveZeroButRateZeroStaysSlowest) {
    for (int32_t range : {kIntMin, -1, 0, 1, 2, 3, 4, kIntMax}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(StepsPerSec2StepTime(0.0, range), 65535);
        EXPECT_EQ(StepsPerSec2StepTime(-0.0, range), 65535);
    }
    for (int32_t range : {kIntMin, -1, 4, kIntMax}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(StepsPerSec2StepTime(1000, range), 0);
        EXPECT_EQ(StepTime2StepsPerSec(100, range), 0.0);
        EXPECT_EQ(MinStepPeriod(range), 0.0);
        EXPECT_EQ(MaxStepPeriod(range), 0.0);
    }
}

TEST(StepRate, StepTimesAtOrAboveTheTopGiveZero) {
    for (int32_t range = 0; range < 4; ++range) {
        SCOPED_TRACE(range);
        EXPECT_GT(StepTime2StepsPerSec(kTop[range] - 1, range), 0.0);
        EXPECT_EQ(StepTime2StepsPerSec(kTop[range], range), 0.0);
        EXPECT_EQ(StepTime2StepsPerSec(kTop[range] + 1, range), 0.0);
        EXPECT_EQ(StepTime2StepsPerSec(kIntMax, range), 0.0);
        // Far below 0 the rate only gets slower; the difference must not overflow.
        const double slowest = StepTime2StepsPerSec(kIntMin, range);
        EXPECT_GT(slowest, 0.0);
        EXPECT_LT(slowest, StepTime2StepsPerSec(0, range));
    }
}

TEST(StepRate, PeriodRateConversionsRefuseWhatHasNoFiniteAnswer) {
    for (double x : {0.0, -0.0, kNaN, kInf, -kInf, 1e-310, -1e-310}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(StepsPerSec2mSecPerStep(x), 0.0);
        EXPECT_EQ(mSecPerStep2StepsPerSec(x), 0.0);
    }
    EXPECT_EQ(StepsPerSec2mSecPerStep(-4), -250000.0);  // a negative rate is a direction
}

TEST(StepRate, StepTimeOfNonFiniteOrExtremeRates) {
    for (int32_t range = 0; range < 4; ++range) {
        SCOPED_TRACE(range);
        EXPECT_EQ(StepsPerSec2StepTime(kNaN, range), 0);
        EXPECT_EQ(StepsPerSec2StepTime(kInf, range), 0);
        EXPECT_EQ(StepsPerSec2StepTime(-kInf, range), 0);
        // Results past the int32 range saturate instead of converting out of range.
        EXPECT_EQ(StepsPerSec2StepTime(1e-300, range), kIntMin);
        EXPECT_EQ(StepsPerSec2StepTime(1e-310, range), kIntMin);
        EXPECT_EQ(StepsPerSec2StepTime(-1e-300, range), kIntMax);
    }
}

}  // namespace
