// The serial line on a pseudo-terminal: rates, exclusive open, read time-outs, input
// queries and refusals of handles and buffers that cannot be used.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "pty_line.h"
#include "vexolib.h"

using namespace std::chrono;
using vexo::test::Bytes;
using vexo::test::PtyLine;

namespace {

// Treats the handle as the terminal's file descriptor and returns the output rate the driver
// holds, so the tests compare against the termios speed constants rather than plain numbers; a
// failed tcgetattr is not checked here.
speed_t PortSpeed(SioHandle port) {
    termios tio{};
    tcgetattr(static_cast<int>(port), &tio);
    return cfgetospeed(&tio);
}

// Waits until the port reports n bytes waiting (data written to the master arrives at once,
// but not synchronously).
void AwaitWaiting(SioHandle port, int32_t n) {
    // Polls once a millisecond and gives up silently after 200 tries (about 200 ms), so a test
    // whose bytes never arrive fails on its own later checks rather than here.
    for (int i = 0; i < 200 && SioTest(port) < n; ++i) std::this_thread::sleep_for(1ms);
}

// Pairs a read's return value with how long the call blocked, so a test can check both the count
// and the time-out behaviour.
struct Timed {
    int32_t result;
    milliseconds elapsed;
};

Timed TimedRead(SioHandle port, uint8_t* buf, int32_t n) {
    // steady_clock is monotonic, so a change to the system clock during the read cannot distort
    // the measured time.
    auto t0 = steady_clock::now();
    int32_t got = SioGetChars(port, buf, n);
    return {got, duration_cast<milliseconds>(steady_clock::now() - t0)};
}

// Every test gets the pseudo-terminal already open at 19200; the ASSERT stops the test body if the
// open fails, and TearDown still runs SioClose, which on SIO_INVALID_HANDLE just returns 0.
class SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        port = SioOpen(line.Path().c_str(), 19200);
        ASSERT_NE(port, SIO_INVALID_HANDLE);
    }
    void TearDown() override { SioClose(port); }

    PtyLine line;
    SioHandle port = SIO_INVALID_HANDLE;
};

}  // namespace

TEST(SerialOpen, TakesTheFiveRatesAndFallsBackTo19200) {
    PtyLine line;
    const struct {
        int32_t asked;
        speed_t expected;
    } cases[] = {{9600, B9600},   {19200, B19200},   {38400, B38400}, {57600, B57600},
                 {115200, B115200}, {14400, B19200}, {0, B19200},     {-1, B19200}};
    // Each handle is closed before the next open, because the port is exclusive while a handle is
    // held.
    for (const auto& c : cases) {
        SioHandle port = SioOpen(line.Path().c_str(), c.asked);
        ASSERT_NE(port, SIO_INVALID_HANDLE) << c.asked;
        EXPECT_EQ(PortSpeed(port), c.expected) << c.asked;
        EXPECT_NE(SioClose(port), 0);
    }
}

TEST(SerialOpen, FailsForMissingDevicesNullNamesAndNonTerminals) {
    EXPECT_EQ(SioOpen("/dev/no-such-serial-port", 19200), SIO_INVALID_HANDLE);
    EXPECT_EQ(SioOpen(nullptr, 19200), SIO_INVALID_HANDLE);
    EXPECT_EQ(SioOpen("", 19200), SIO_INVALID_HANDLE);
    // /dev/null exists but is not a terminal, so it must fail just as the missing path, the null
    // name and the empty name do.
    EXPECT_EQ(SioOpen("/dev/null", 19200), SIO_INVALID_HANDLE);
}

TEST(SerialOpen, IsExclusiveUntilClosed) {
    PtyLine line;
    SioHandle first = SioOpen(line.Path().c_str(), 19200);
    ASSERT_NE(first, SIO_INVALID_HANDLE);
    EXPECT_EQ(SioOpen(line.Path().c_str(), 19200), SIO_INVALID_HANDLE);
    EXPECT_NE(SioClose(first), 0);
    SioHandle again = SioOpen(line.Path().c_str(), 19200);
    EXPECT_NE(again, SIO_INVALID_HANDLE);
    SioClose(again);
}

// A refused rate returns 0 and leaves the port at the 19200 SetUp gave it; accepted rates return
// nonzero and take effect at once.
TEST_F(SerialLine, ChangeBaudRefusesOtherRatesAndKeepsTheOldOne) {
    EXPECT_EQ(SioChangeBaud(port, 14400), 0);
    EXPECT_EQ(PortSpeed(port), B19200);
    EXPECT_NE(SioChangeBaud(port, 38400), 0);
    EXPECT_EQ(PortSpeed(port), B38400);
    EXPECT_NE(SioChangeBaud(port, 115200), 0);
    EXPECT_EQ(PortSpeed(port), B115200);
}

TEST_F(SerialLine, PutCharsWritesTheBytesAsGiven) {
    const uint8_t bytes[] = {0xAA, 0x05, 0x0E, 0x13};
    EXPECT_NE(SioPutChars(port, bytes, 4), 0);
    ASSERT_TRUE(line.WaitForPackets(1));
    EXPECT_EQ(line.Packets()[0], (Bytes{0xAA, 0x05, 0x0E, 0x13}));
}

TEST_F(SerialLine, ReadReturnsShortCountAfterTheTimeOut) {
    uint8_t buf[4];
    line.Inject({1, 2, 3});
    AwaitWaiting(port, 3);
    Timed three = TimedRead(port, buf, 4);
    EXPECT_EQ(three.result, 3);
    EXPECT_GE(three.elapsed.count(), 50);  // 2 * 4 + 50 = 58 ms, less the wait above
    EXPECT_LT(three.elapsed.count(), 500);

    Timed none = TimedRead(port, buf, 4);
    EXPECT_EQ(none.result, 0);
    // duration_cast truncates, so a wait of just under the full 58 ms can read as 57.
    EXPECT_GE(none.elapsed.count(), 57);
    EXPECT_LT(none.elapsed.count(), 500);
}

TEST_F(SerialLine, ReadReturnsAtOnceWhenEverythingIsIn) {
    uint8_t buf[4] = {};
    line.Inject({9, 8, 7, 6});
    AwaitWaiting(port, 4);
    Timed all = TimedRead(port, buf, 4);
    EXPECT_EQ(all.result, 4);
    // 40 ms stays well below the 58 ms time-out, so the read must have returned as soon as all
    // four bytes were in.
    EXPECT_LT(all.elapsed.count(), 40);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{9, 8, 7, 6}));

    Timed zero = TimedRead(port, buf, 0);
    EXPECT_EQ(zero.result, 0);
    EXPECT_LT(zero.elapsed.count(), 20);
}

// The bytes arrive at about 20 and 30 ms, inside the time-out, so all four are collected; the 55
// ms bound shows the read returned on the last byte rather than at the 58 ms time-out.
TEST_F(SerialLine, ReadCompletesWhenTheRestArrivesLate) {
    uint8_t buf[4];
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        line.Inject({1, 2});
        std::this_thread::sleep_for(10ms);
        line.Inject({3, 4});
    });
    Timed t = TimedRead(port, buf, 4);
    // The thread captures the fixture's line by reference, so it is joined before the checks and
    // before the fixture is destroyed.
    late.join();
    EXPECT_EQ(t.result, 4);
    EXPECT_LT(t.elapsed.count(), 55);
}

TEST_F(SerialLine, TestCountsWaitingInputWithoutConsumingIt) {
    line.Inject({1, 2, 3, 4, 5});
    AwaitWaiting(port, 5);
    EXPECT_EQ(SioTest(port), 5);
    EXPECT_EQ(SioTest(port), 5);
    EXPECT_NE(SioClrInbuf(port), 0);
    EXPECT_EQ(SioTest(port), 0);
}

// The bad handles are the invalid marker, a negative value and one too large for an int; each call
// must return 0. With a real port, null buffers and negative counts are also refused, and the
// empty Raw() shows nothing reached the line.
TEST(SerialRefusals, UnusableHandlesCountsAndBuffersFailWithoutEffect) {
    uint8_t buf[4] = {};
    const SioHandle bad[] = {SIO_INVALID_HANDLE, -7, static_cast<SioHandle>(1) << 40};
    for (SioHandle h : bad) {
        EXPECT_EQ(SioChangeBaud(h, 19200), 0);
        EXPECT_EQ(SioPutChars(h, buf, 4), 0);
        EXPECT_EQ(SioGetChars(h, buf, 4), 0);
        EXPECT_EQ(SioTest(h), 0);
        EXPECT_EQ(SioClrInbuf(h), 0);
        EXPECT_EQ(SioClose(h), 0);
    }
    PtyLine line;
    SioHandle port = SioOpen(line.Path().c_str(), 19200);
    ASSERT_NE(port, SIO_INVALID_HANDLE);
    EXPECT_EQ(SioPutChars(port, nullptr, 4), 0);
    EXPECT_EQ(SioPutChars(port, buf, -1), 0);
    EXPECT_EQ(SioGetChars(port, nullptr, 4), 0);
    EXPECT_EQ(SioGetChars(port, buf, -4), 0);
    EXPECT_TRUE(line.Raw().empty());
    SioClose(port);
}
