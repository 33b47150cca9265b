// Every exported function given every address and hostile values of its other arguments:
// nothing may crash or touch memory it does not own (the sanitizer build watches), and
// refusals leave the module table as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "net_fixture.h"
#include "network/net_state.h"
#include "vexolib.h"

using namespace vexo::test;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One module of each type, no port: anything that reaches the exchange is refused there
// (the failure count is at its limit), so only the argument checks run.
void PlaceOneOfEach() {
    // The table is emptied first so that entries placed by earlier tests cannot linger; the check
    // below that entries 5 to 32 hold no data depends on it.
    vexo::ResetModuleTable(vexo::Net());
    PlaceModule(1, ModTypeServo, 75);
    PlaceModule(2, ModTypeServo90, 2);
    PlaceModule(3, ModTypeStep, 1);
    PlaceModule(4, ModTypeIo, 1);
    vexo::Net().sioError = 4;
}

void CallEveryAccessor(uint8_t a) {
    int16_t g16 = 0;
    uint8_t g8 = 0;
    // Output pointers are mixed with nulls, and one variable takes several gains, so each pointer
    // must be checked on its own.
    ServoGetGain(a, &g16, nullptr, &g16, nullptr, &g8, nullptr, &g16, nullptr, &g8);
    ServoGetGain(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr);
    (void)ServoGetPos(a), (void)ServoGetAD(a), (void)ServoGetNPoints(a), (void)ServoGetIoCtrl(a);
    (void)ServoGetPathPos(a);
    (void)StepGetPos(a), (void)StepGetStepPeriod(a), (void)StepGetCtrlMode(a);
    (void)IoGetOutputs(a), (void)IoGetTimerVal(a);
    // Indexes run over negative values, zero, values at and just past the 16- and 32-bit widths,
    // and the int32 extremes; only a crash or an out-of-bounds access under the sanitizer fails
    // here.
    for (int32_t n : {std::numeric_limits<int32_t>::min(), -1, 0, 15, 16, 31, 32, 64,
                      std::numeric_limits<int32_t>::max()}) {
        (void)IoInBitVal(a, n), (void)IoInBitSVal(a, n), (void)IoOutBitVal(a, n);
        (void)IoGetBitDir(a, n), (void)IoGetADCVal(a, n), (void)IoGetPWMVal(a, n);
    }
}

void CallEveryCommand(uint8_t a) {
    const uint8_t data[16] = {};
    // Only the first three entries are given; the other five are zero.
    const int32_t points[8] = {0, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()};
    // A code of 255, a length of 255, and a null buffer with a nonzero length are each expected to
    // send nothing and return 0 at every address.
    EXPECT_EQ(VexoSendCmd(a, 255, data, 3), 0);
    EXPECT_EQ(VexoSendCmd(a, 4, data, 255), 0);
    EXPECT_EQ(VexoSendCmd(a, 4, nullptr, 1), 0);
    (void)VexoSetGroupAddr(a, 0xFF, 1), (void)VexoReadStatus(a, 0xFF), (void)VexoDefineStatus(a, 0);
    (void)ServoLoadTraj10(a, 0xFF, -1, -1, -1, 0xFFFF), (void)ServoStopMotor(a, 0xFF);
    (void)ServoSetOutputs(a, 0xFF, 1, 2, 3, 4), (void)ServoEEPROMCtrl(a, 0xFF, 1, 2, 3, 4);
    // Counts of 1 << 30 and other values beyond the eight entries of points would make the
    // sanitizer build report any read past the array.
    for (int32_t count : {-1, 0, 3, 7, 8, 1 << 30}) {
        (void)ServoAddPathPoints(a, count, points, 1);
        (void)ServoAddPathPoints(a, count, nullptr, 0);
    }
    (void)ServoInitPath(a), (void)ServoSetFastPath(a, -1);
    (void)StepLoadTraj(a, 0xFF, -1, 0, 0, 0xFFFF);
    // With StepData's default control mode 0x0B the range is 0 and periods from about 137.6 us
    // (step time 0xFFAC: 1e6 * 86 / 625000) to about 104859 us (step time 1) pass; so 1000 reaches
    // the refused exchange, while NaN, -1, 0 and 1e300 stop at the check.
    for (double period : {std::nan(""), -1.0, 0.0, 1e300, 1000.0})
        (void)StepLoadUnprofiledTraj(a, 0x0F, 0, period);
    // 12 is one past IoHighestOutputBit(1), which is 11, as asserted below; 16 and 99 lie beyond
    // any 16-bit register.
    for (int32_t bit : {std::numeric_limits<int32_t>::min(), -1, 7, 12, 16, 99}) {
        (void)IoSetOutBit(a, bit), (void)IoClrOutBit(a, bit);
        (void)IoBitDirIn(a, bit), (void)IoBitDirOut(a, bit);
    }
    (void)IoSetOutputs(a, 0xFFFF), (void)IoSetSynchOutput(a, 0xFFFF, 1, 2);
}

}  // namespace

TEST(BadInput, EveryAddressAndHostileArgumentIsSurvived) {
    PlaceOneOfEach();
    // All 256 addresses are covered, so group addresses and 0xFF, which reaches every module, are
    // exercised as well as the four placed modules.
    for (int a = 0; a <= 255; ++a) {
        const auto addr = static_cast<uint8_t>(a);
        CallEveryAccessor(addr);
        CallEveryCommand(addr);
        // Above 32 every read is expected to come back as 0.
        if (a > 32) {
            EXPECT_EQ(VexoGetModType(addr), 0);
            EXPECT_EQ(ServoGetPos(addr), 0);
            EXPECT_EQ(StepGetStepPeriod(addr), 0.0);
        }
    }
    // Nothing reached a table entry without a module.
    for (int a = 5; a <= 32; ++a) {
        // A refused call must not create a record in an empty entry.
        EXPECT_EQ(vexo::Net().modules[a].data, nullptr) << a;
        EXPECT_EQ(VexoGetStatItems(static_cast<uint8_t>(a)), 0) << a;
    }
    // No exchange may be left pending after all the refusals.
    EXPECT_EQ(IsBusy(), 0);
}

TEST(BadInput, ConversionsAnswerEveryValue) {
    // 1e-320 is subnormal: 1e6 divided by it overflows to infinity, so Reciprocal1e6 answers 0;
    // NaN fails isfinite and also gives 0.
    const double values[] = {std::nan(""), kInf, -kInf, 0.0, -0.0, 1e-320, -5.0, 1e308};
    for (int32_t range : {std::numeric_limits<int32_t>::min(), -1, 0, 3, 4}) {
        for (double v : values) {
            EXPECT_FALSE(std::isnan(StepsPerSec2mSecPerStep(v)));
            EXPECT_FALSE(std::isinf(mSecPerStep2StepsPerSec(v)));
            (void)StepsPerSec2StepTime(v, range);
        }
        // 65552 is B of range 3, so the difference is 0 and the rate is 0.0; the int32 minimum is
        // subtracted in 64 bits, so it cannot overflow.
        for (int32_t st : {std::numeric_limits<int32_t>::min(), -1, 0, 65535, 65552,
                           std::numeric_limits<int32_t>::max()})
            EXPECT_FALSE(std::isinf(StepTime2StepsPerSec(st, range)));
        // An invalid range gives 0.0 from both functions, never a negative period.
        EXPECT_GE(MinStepPeriod(range), 0.0);
        EXPECT_GE(MaxStepPeriod(range), 0.0);
    }
}

// What a module can do by its type and version, for every pair: path mode on servos of
// versions 70 to 79 alone, and the output bits of I/O modules.
TEST(BadInput, CapabilitiesAnswerEveryTypeAndVersion) {
    int pathModules = 0;
    // All 65536 type and version pairs are tried.
    for (int type = 0; type < 256; ++type)
        for (int version = 0; version < 256; ++version)
            pathModules += VexoHasPathMode(uint8_t(type), uint8_t(version));
    EXPECT_EQ(pathModules, 20);  // types 0 and 90, versions 70 to 79
    EXPECT_EQ(VexoHasPathMode(ModTypeServo, 75), 1);
    EXPECT_EQ(VexoHasPathMode(ModTypeServo90, 70), 1);
    EXPECT_EQ(VexoHasPathMode(ModTypeServo, 69), 0);
    EXPECT_EQ(VexoHasPathMode(ModTypeStep, 75), 0);
    EXPECT_EQ(IoHighestOutputBit(1), 11);
    // Every version other than 1 is expected to report 6.
    for (int version : {0, 2, 255}) EXPECT_EQ(IoHighestOutputBit(uint8_t(version)), 6);
}

TEST(BadInput, PlannerRefusesWhatItCannotUse) {
    PlaceOneOfEach();
    // A NaN among the parameters is expected to give -2, while a wrong axis or module gives -1.
    EXPECT_EQ(SetPathParams(30, 10, 1, 2, 0, 0x81, kNaN, 1, 1, 100, 100), -2);
    EXPECT_EQ(SetPathParams(30, 10, 3, 0, 0, 0x81, 1, 1, 1, 100, 100), -1);  // a stepper
    EXPECT_EQ(SetPathParams(30, 10, 0, 2, 1, 0x81, 1, 1, 1, 100, 100), -1);
    // These return nothing; they only have to survive NaN, infinities and extreme origins.
    SetFeedrate(kNaN);
    SetFeedrate(-kInf);
    SetTangentTolerance(kNaN);
    SetOrigin(std::numeric_limits<int32_t>::min(), 0, std::numeric_limits<int32_t>::max());
    ClearSegList(0, 0, 0);
    EXPECT_EQ(AddLineSeg(kNaN, 0, 0), -3);
    EXPECT_EQ(AddLineSeg(0, kInf, 0), -3);
    EXPECT_EQ(AddArcSeg(1, 0, 0, kNaN, 0, 0, 0, 0, 1), -3);
    EXPECT_EQ(AddArcSeg(1, 0, 0, 0, 0, 0, 0, 0, kInf), -3);
    // None of the refused segments may have been queued.
    EXPECT_EQ(SegmentsInBuffer(), 0);
    EXPECT_EQ(AddPathPoints(), -1);  // nothing queued
    EXPECT_EQ(PathTime(), 0);
    EXPECT_EQ(PathGetVelocity(), 0);
}

TEST(BadInput, LookAheadRefusesWhatItCannotUse) {
    PlaceOneOfEach();
    // Before limits: nothing queues, nothing streams.
    EXPECT_EQ(LookClear(0, 0, 0), 0);
    EXPECT_EQ(LookAddLine(1, 0, 0, 10, -1), -3);
    EXPECT_EQ(LookStream(), -2);
    // -1 is an ordinary coordinate for LookClear, so that round passes NaN to LookClear instead.
    for (double bad : {double(kNaN), double(kInf), -1.0}) {
        EXPECT_EQ(LookSetLimits(bad, 0, 0, 0, 0, 0, 0, 0.01), -2);
        EXPECT_EQ(LookSetLimits(100, bad, 0, 0, 0, 0, 0, 0.01), -2);
        EXPECT_EQ(LookSetLimits(100, 0, 0, 0, 0, 0, bad, 0.01), -2);
        EXPECT_EQ(LookSetLimits(100, 0, 0, 0, 0, 0, 0, bad), -2);
        EXPECT_EQ(LookClear(bad == -1.0 ? kNaN : bad, 0, 0), -3);
    }
    EXPECT_EQ(LookSetLimits(0, 0, 0, 0, 0, 0, 0, 0.01), -2);
    // ASSERT rather than EXPECT, since every check after it needs valid limits in force.
    ASSERT_EQ(LookSetLimits(100, 0, 0, 0, 0, 0, 0, 0.01), 0);
    EXPECT_EQ(LookClear(0, 0, 0), 0);
    EXPECT_EQ(LookEndCounts(nullptr, nullptr, nullptr), -1);  // nothing queued
    EXPECT_EQ(LookAddLine(kNaN, 0, 0, 10, -1), -3);
    EXPECT_EQ(LookAddLine(1, 0, 0, kInf, -1), -3);
    EXPECT_EQ(LookAddLine(1, 0, 0, -5, -1), -3);
    EXPECT_EQ(LookAddLine(1, 0, 0, 10, kNaN), -3);
    EXPECT_EQ(LookAddLine(0, 0, 0, 10, -1), -3);
    EXPECT_EQ(LookAddArc(2, 0, 0, 1, 0, 0, 0, 0, 0, 10, -1), -3);
    EXPECT_EQ(LookAddArc(2, 0, 0, 1, 0, 0, 0, 0, kNaN, 10, -1), -3);
    EXPECT_EQ(LookAddArc(5, 0, 0, 1, 0, 0, 0, 0, 1, 10, -1), -3);
    EXPECT_EQ(LookAddArc(0, 0, 0, 0, 0, 0, 0, 0, 1, 10, -1), -3);  // no radius
    EXPECT_EQ(LookAddRest(kNaN, 1), -3);
    EXPECT_EQ(LookAddRest(-1, 0), -3);
    EXPECT_EQ(LookRelease(), -1);
    EXPECT_EQ(LookHolding(), -1);
    LookSetOverride(kNaN);
    LookSetOverride(-kInf);
    LookSetOverride(1e300);
    EXPECT_EQ(LookDryPoints(10, nullptr), -3);
    double xyz[3];
    EXPECT_EQ(LookDryPoints(-1, xyz), -3);
    EXPECT_EQ(LookDryPoints(0, xyz), 0);
    EXPECT_EQ(LookDryPoints(1, xyz), 0);  // nothing queued
    // Only depths from 2 to PathServoBuffer are accepted; the two edges are confirmed just after.
    for (const int32_t fewest : {INT32_MIN, -1, 0, 1, int32_t(PathServoBuffer) + 1, INT32_MAX})
        EXPECT_EQ(LookSetDepth(fewest), -2) << fewest;
    EXPECT_EQ(LookSetDepth(PathServoBuffer), 0);
    EXPECT_EQ(LookSetDepth(2), 0);
    EXPECT_EQ(LookDryTicks(-1), -3);
    EXPECT_EQ(LookDryTicks(INT32_MIN), -3);
    EXPECT_EQ(LookDryTicks(INT32_MAX), 0);  // nothing queued
    EXPECT_EQ(LookCountTicks(-1), -3);
    EXPECT_EQ(LookCountTicks(INT32_MIN), -3);
    EXPECT_EQ(LookCountTicks(INT32_MAX), 0);
    EXPECT_EQ(LookTime(), 0.0);
    EXPECT_EQ(LookVelocity(), 0.0);
    EXPECT_EQ(LookExecuting(), 0);
    EXPECT_EQ(LookPointsMade(), 0);
    // No axis fell out of step: nothing is written, null pointers or not.
    int32_t points = 12;
    double offset = 3.5;
    EXPECT_EQ(LookDeviation(nullptr, nullptr), -1);
    EXPECT_EQ(LookDeviation(&points, &offset), -1);
    EXPECT_EQ(points, 12);
    EXPECT_EQ(offset, 3.5);
    EXPECT_EQ(LookJoinSpeed(1, 0, 0, 0, 0, 0, 1, 1), -1.0);
    EXPECT_EQ(LookJoinSpeed(1, 0, 0, 0, 1, 0, kNaN, 1), -1.0);
    EXPECT_EQ(LookJoinSpeed(1, 0, 0, 0, 1, 0, 1, 0), -1.0);
    EXPECT_GT(LookJoinSpeed(1, 0, 0, 1, 0.1, 0, 1, 1), 0.0);  // about 6 degrees
    EXPECT_EQ(LookArcSpeed(0, 0, 0, 1), -1.0);
    EXPECT_EQ(LookArcSpeed(1, 0, 0, 0), -1.0);
    EXPECT_EQ(LookArcSpeed(kInf, 0, 0, 1), -1.0);
    EXPECT_GT(LookArcSpeed(1, 0, 0, 1), 0.0);
}

TEST(BadInput, SerialAndStartupTakeNullAndDeadHandles) {
    char buf[8];
    EXPECT_EQ(SioOpen(nullptr, 19200), SIO_INVALID_HANDLE);
    EXPECT_EQ(SioGetChars(SIO_INVALID_HANDLE, buf, 8), 0);
    // 12345 is taken to be no open descriptor in the test process, so reads and writes on it must
    // return 0.
    EXPECT_EQ(SioGetChars(12345, buf, 8), 0);  // no such descriptor
    EXPECT_EQ(SioPutChars(12345, buf, 8), 0);
    EXPECT_EQ(VexoInit(nullptr, 19200), 0);
    EXPECT_EQ(VexoFullInit(nullptr, -1), 0);
    EXPECT_EQ(VexoRestoreNetwork(nullptr, std::numeric_limits<int32_t>::min()), 0);
    // The failed initialisations left no port open, and shutting down with nothing open returns 0.
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    EXPECT_EQ(VexoShutdown(), 0);
}
