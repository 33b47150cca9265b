// The library end to end on a Windows COM port: start-up of a mixed network, finding it
// again, a command to each kind of module, a short path on three servos, and the port
// released at shutdown.
// The port named in VEXO_TEST_PORT leads to a simulated chain of three servos (version
// 75), a stepper and an I/O module, which start-up addresses 1 to 5 in that order.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "vexolib.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kServos[] = {1, 2, 3};
constexpr uint8_t kStepper = 4;
constexpr uint8_t kIo = 5;

std::string TestPort() {
    const char* port = std::getenv("VEXO_TEST_PORT");
    return port != nullptr ? port : "";
}

// Polls until done() holds; false after the time-out.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool ServoAt(uint8_t addr, int32_t pos) {
    return VexoReadStatus(addr, ServoItemPos) != 0 && ServoGetPos(addr) == pos;
}

// The network started at 115200 baud, shut down at the end.
class ComNetwork : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestPort().empty()) << "VEXO_TEST_PORT names no port: run through run-under-wine.sh";
        ASSERT_EQ(VexoInit(TestPort().c_str(), 115200), 5);
    }
    void TearDown() override { VexoShutdown(); }
};

TEST_F(ComNetwork, StartUpFindsEveryModuleAndLeavesThePortAtTheNetworkRate) {
    const struct {
        uint8_t addr, type, version;
    } expected[] = {{1, ModTypeServo, 75}, {2, ModTypeServo, 75}, {3, ModTypeServo, 75},
                    {kStepper, ModTypeStep, 1}, {kIo, ModTypeIo, 1}};
    for (const auto& m : expected) {
        SCOPED_TRACE(m.addr);
        EXPECT_EQ(VexoGetModType(m.addr), m.type);
        EXPECT_EQ(VexoGetModVer(m.addr), m.version);
    }
    const HANDLE port = reinterpret_cast<HANDLE>(GetComPort());
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(VexoNoOp(1), 1);
    EXPECT_EQ(GetSioError(), 0);
}

// Finding a running network waits for the line to fall quiet after each packet, with read
// time-outs of its own; the port's usual ones must be back afterwards.
TEST_F(ComNetwork, RestoringTheNetworkFindsItAndKeepsTheReadTimeOuts) {
    ASSERT_EQ(VexoRestoreNetwork(TestPort().c_str(), 115200), 5);
    EXPECT_EQ(VexoGetModType(kStepper), ModTypeStep);
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(reinterpret_cast<HANDLE>(GetComPort()), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);
    EXPECT_EQ(VexoNoOp(kIo), 1);
}

TEST_F(ComNetwork, EachKindOfModuleDoesWhatItIsTold) {
    // Servos: a trajectory each, mode position + velocity + acceleration + amplifier on + go.
    for (uint8_t a : kServos) {
        ASSERT_EQ(ServoSetGain(a, 100, 1000, 0, 0, 255, 0, 4000, 1, 0), 1);
        ASSERT_EQ(ServoLoadTraj(a, 0x97, 1000 * a, 8 << 16, 1 << 12, 0), 1);
    }
    for (uint8_t a : kServos) EXPECT_TRUE(WaitFor([&] { return ServoAt(a, 1000 * a); })) << int(a);

    // Stepper: a profiled move in step-rate range 0.
    ASSERT_EQ(StepSetParam(kStepper, 11, 1, 100, 30, 0, 255), 1);
    ASSERT_EQ(VexoDefineStatus(kStepper, StepItemPos), 1);
    ASSERT_EQ(StepLoadTraj(kStepper, 0x07, 600, 100, 40, 0), 1);
    EXPECT_TRUE(WaitFor([] { return VexoNoOp(kStepper) != 0 && StepGetPos(kStepper) == 600; }));

    // I/O module: outputs wired back to the inputs.
    for (int bit = 0; bit < 4; ++bit) ASSERT_EQ(IoBitDirOut(kIo, bit), 1);
    for (uint16_t pattern : {0x5, 0xA, 0x0}) {
        SCOPED_TRACE(pattern);
        ASSERT_EQ(IoSetOutputs(kIo, pattern), 1);
        ASSERT_EQ(VexoReadStatus(kIo, IoItemInBits), 1);
        for (int bit = 0; bit < 4; ++bit) EXPECT_EQ(IoInBitVal(kIo, bit), (pattern >> bit) & 1);
    }
    EXPECT_EQ(GetSioError(), 0);
}

TEST_F(ComNetwork, AShortPathEndsOnItsEndPointOnEveryAxis) {
    ASSERT_EQ(SetPathParams(60, 30, 1, 2, 3, 0x81, 100, 100, 100, 100, 100), 0);
    SetFeedrate(10);
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(4, 3, 1), 0);
    ASSERT_EQ(AddLineSeg(8, 6, 2), 1);
    const auto deadline = Clock::now() + 30s;
    int32_t r;
    while ((r = AddPathPoints()) >= 0) {
        ASSERT_LT(Clock::now(), deadline) << "the path did not finish";
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(r, -1);
    // The path starts where the servos stood (0) at 100 counts per unit.
    const int32_t end[3] = {800, 600, 200};
    for (uint8_t a : kServos) EXPECT_TRUE(WaitFor([&] { return ServoAt(a, end[a - 1]); })) << int(a);
    EXPECT_EQ(GetSioError(), 0);
}

TEST_F(ComNetwork, ShutdownReleasesThePortForTheNextStartUp) {
    EXPECT_EQ(VexoShutdown(), 1);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    const SioHandle h = SioOpen(TestPort().c_str(), 19200);
    ASSERT_NE(h, SIO_INVALID_HANDLE);
    EXPECT_EQ(SioClose(h), 1);
    // A start-up while the network holds the port closes it first and opens it afresh.
    ASSERT_EQ(VexoInit(TestPort().c_str(), 57600), 5);
    EXPECT_EQ(VexoFullInit(TestPort().c_str(), 115200), 5);
    EXPECT_EQ(VexoNoOp(kIo), 1);
}

}  // namespace
