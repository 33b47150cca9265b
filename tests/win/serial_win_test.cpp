// The serial line on a Windows COM port: names, exclusive open, line settings and rates,
// read time-outs and partial reads, input count and discard, and handles that are not
// ports. The port named in VEXO_TEST_PORT leads to a freshly reset simulated network: its
// modules are unaddressed at 19200 baud, and the first of them answers at address 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexolib.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string TestPort() {
    const char* port = std::getenv("VEXO_TEST_PORT");
    return port != nullptr ? port : "";
}

// Wine shows itself by an export of its ntdll.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HANDLE AsHandle(SioHandle port) { return reinterpret_cast<HANDLE>(port); }

DCB SettingsOf(SioHandle port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(AsHandle(port), &dcb));
    return dcb;
}

// 8 data bits, no parity, 1 stop bit, no flow control either way.
void ExpectRaw8N1(const DCB& dcb) {
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
}

// A read of n bytes ends when they are in or after 2·n + 50 ms, whatever the gaps; a
// write of n bytes gives up after 2·n + 50 ms.
void ExpectTransferTimeouts(SioHandle port) {
    COMMTIMEOUTS t{};
    ASSERT_TRUE(GetCommTimeouts(AsHandle(port), &t));
    EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 50u);
}

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Packets to the first module at address 0: a no-op, answered by the status byte and its
// checksum; a status read of the module's type and version, answered by 4 bytes.
const std::vector<uint8_t> kNoOp = {0xAA, 0x00, 0x0E, 0x0E};
const std::vector<uint8_t> kReadType = {0xAA, 0x00, 0x13, 0x20, 0x33};

// The port, opened at the modules' rate.
class ComPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestPort().empty()) << "VEXO_TEST_PORT names no port: run through run-under-wine.sh";
        port_ = SioOpen(TestPort().c_str(), 19200);
        ASSERT_NE(port_, SIO_INVALID_HANDLE) << TestPort();
    }
    void TearDown() override {
        if (port_ != SIO_INVALID_HANDLE) SioClose(port_);
    }

    bool Send(const std::vector<uint8_t>& packet) {
        return SioPutChars(port_, packet.data(), static_cast<int32_t>(packet.size())) != 0;
    }
    // Waits up to a second until at least n bytes are waiting.
    bool AwaitInput(int32_t n) {
        const auto start = Clock::now();
        while (SioTest(port_) < n)
            if (MsSince(start) > 1000) return false;
        return true;
    }

    SioHandle port_ = SIO_INVALID_HANDLE;
};

TEST(ComPortNames, EveryFormOfAPortNameOpens) {
    const std::string port = TestPort();
    ASSERT_GE(port.size(), 5u) << "the runner gives ports numbered 10 and above";
    ASSERT_GE(std::atoi(port.c_str() + 3), 10);
    std::string lower = port;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& name : {port, lower, "\\\\.\\" + port}) {
        SCOPED_TRACE(name);
        SioHandle h = SioOpen(name.c_str(), 19200);
        ASSERT_NE(h, SIO_INVALID_HANDLE);
        EXPECT_EQ(SioClose(h), 1);
    }
}

TEST(ComPortNames, NamesThatAreNoPortFail) {
    char file[MAX_PATH] = {0};
    char dir[MAX_PATH] = {0};
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameA(dir, "vx", 0, file), 0u);  // an existing plain file
    const std::string longName(5000, 'C');
    const char* names[] = {nullptr, "", "COM", "COM0", "COM251", "COM2222", "COMX",
                           "NUL", file, longName.c_str()};
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        EXPECT_EQ(SioOpen(name, 19200), SIO_INVALID_HANDLE);
    }
    // The failed open of the file left no handle behind: it opens unshared now.
    HANDLE h = CreateFileA(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileA(file);
}

TEST_F(ComPort, ASecondOpenIsRefusedUntilTheFirstCloses) {
    if (UnderWine()) GTEST_SKIP() << "Wine does not enforce the exclusive open of a serial port";
    EXPECT_EQ(SioOpen(TestPort().c_str(), 19200), SIO_INVALID_HANDLE);
    ASSERT_EQ(SioClose(port_), 1);
    port_ = SioOpen(TestPort().c_str(), 19200);
    EXPECT_NE(port_, SIO_INVALID_HANDLE);
}

TEST(ComPortSettings, OpenSetsRaw8N1TheTimeOutsAndOneOfTheFiveRates) {
    const struct {
        int32_t asked;
        DWORD set;
    } cases[] = {{9600, 9600},   {19200, 19200}, {38400, 38400},    {57600, 57600},
                 {115200, 115200}, {14400, 19200}, {0, 19200}, {-1, 19200}, {INT32_MAX, 19200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        SioHandle h = SioOpen(TestPort().c_str(), c.asked);
        ASSERT_NE(h, SIO_INVALID_HANDLE);
        const DCB dcb = SettingsOf(h);
        EXPECT_EQ(dcb.BaudRate, c.set);
        ExpectRaw8N1(dcb);
        ExpectTransferTimeouts(h);
        SioClose(h);
    }
}

TEST_F(ComPort, ChangeBaudTakesTheFiveRatesOnlyAndKeepsTheRest) {
    for (int32_t rate : {9600, 38400, 57600, 115200, 19200}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(SioChangeBaud(port_, rate), 1);
        EXPECT_EQ(SettingsOf(port_).BaudRate, static_cast<DWORD>(rate));
    }
    for (int32_t rate : {14400, 0, -1, 1200, 230400}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(SioChangeBaud(port_, rate), 0);
        EXPECT_EQ(SettingsOf(port_).BaudRate, 19200u);
    }
    ExpectRaw8N1(SettingsOf(port_));
    ExpectTransferTimeouts(port_);
}

// The modules listen at 19200 only: a no-op sent at 9600 goes unanswered, so an answer
// after the change shows that the new rate reached the line.
TEST_F(ComPort, TheRateReachesTheLine) {
    ASSERT_EQ(SioChangeBaud(port_, 9600), 1);
    ASSERT_TRUE(Send(kNoOp));
    uint8_t reply[2] = {0, 0};
    EXPECT_EQ(SioGetChars(port_, reply, 2), 0);
    ASSERT_EQ(SioChangeBaud(port_, 19200), 1);
    ASSERT_TRUE(Send(kNoOp));
    ASSERT_EQ(SioGetChars(port_, reply, 2), 2);
    EXPECT_EQ(reply[0], reply[1]);  // the status byte and its checksum
}

TEST_F(ComPort, AReadWithNothingComingEndsAfterTwoMsPerBytePlusFifty) {
    std::vector<uint8_t> buf(100);
    for (int32_t n : {1, 4, 100}) {
        SCOPED_TRACE(n);
        const auto start = Clock::now();
        EXPECT_EQ(SioGetChars(port_, buf.data(), n), 0);
        const int64_t ms = MsSince(start);
        EXPECT_GE(ms, 2 * n + 50 - 5);  // the clocks' resolution
        EXPECT_LT(ms, 2 * n + 50 + 400);
    }
}

TEST_F(ComPort, APartialReadReturnsWhatArrivedWhenItsTimeIsUp) {
    ASSERT_TRUE(Send(kNoOp));
    uint8_t reply[4] = {0, 0, 0, 0};
    const auto start = Clock::now();
    ASSERT_EQ(SioGetChars(port_, reply, 4), 2);
    const int64_t ms = MsSince(start);
    EXPECT_GE(ms, 58 - 5);
    EXPECT_LT(ms, 58 + 400);
    EXPECT_EQ(reply[0], reply[1]);
}

// Ten answers of 4 bytes wait; a read of all 40 returns at once rather than after its
// 130 ms time-out.
TEST_F(ComPort, WaitingInputIsCountedWithoutBeingConsumedAndReadAtOnce) {
    constexpr int kAnswers = 10;
    for (int i = 0; i < kAnswers; ++i) {
        ASSERT_TRUE(Send(kReadType));
        ASSERT_TRUE(AwaitInput(4 * (i + 1)));
    }
    EXPECT_EQ(SioTest(port_), 4 * kAnswers);
    EXPECT_EQ(SioTest(port_), 4 * kAnswers);
    uint8_t reply[4 * kAnswers] = {};
    const auto start = Clock::now();
    ASSERT_EQ(SioGetChars(port_, reply, 4 * kAnswers), 4 * kAnswers);
    EXPECT_LT(MsSince(start), 90);
    for (int i = 0; i < kAnswers; ++i) {
        const uint8_t* answer = reply + 4 * i;
        EXPECT_EQ(answer[1], ModTypeServo);
        EXPECT_EQ(answer[2], 75);
        EXPECT_EQ(answer[3], static_cast<uint8_t>(answer[0] + answer[1] + answer[2]));
    }
    EXPECT_EQ(SioTest(port_), 0);
}

TEST_F(ComPort, DiscardEmptiesTheInput) {
    ASSERT_TRUE(Send(kReadType));
    ASSERT_TRUE(AwaitInput(4));
    EXPECT_EQ(SioClrInbuf(port_), 1);
    EXPECT_EQ(SioTest(port_), 0);
    uint8_t reply[4];
    EXPECT_EQ(SioGetChars(port_, reply, 4), 0);
    // The line still works afterwards.
    ASSERT_TRUE(Send(kNoOp));
    EXPECT_EQ(SioGetChars(port_, reply, 2), 2);
}

TEST_F(ComPort, BadCountsAndBuffersFailWithoutTouchingTheLine) {
    uint8_t buf[4] = {0, 0, 0, 0};
    const auto start = Clock::now();
    EXPECT_EQ(SioGetChars(port_, buf, 0), 0);
    EXPECT_EQ(SioGetChars(port_, buf, -1), 0);
    EXPECT_EQ(SioGetChars(port_, buf, INT32_MIN), 0);
    EXPECT_EQ(SioGetChars(port_, nullptr, 1000), 0);
    EXPECT_LT(MsSince(start), 500);  // none of them waited for input (1000 bytes: 2050 ms)
    EXPECT_EQ(SioPutChars(port_, nullptr, 4), 0);
    EXPECT_EQ(SioPutChars(port_, buf, -1), 0);
    EXPECT_EQ(SioPutChars(port_, buf, 0), 1);
    // Nothing reached the modules: no answer is waiting.
    uint8_t reply[2];
    EXPECT_EQ(SioGetChars(port_, reply, 2), 0);
}

// The invalid value is also the process's own pseudo-handle, which CloseHandle accepts; the
// other negative values are pseudo-handles too, and 0 is no handle at all.
TEST(ComPortHandles, HandlesThatAreNoPortFail) {
    uint8_t buf[4] = {1, 2, 3, 4};
    for (SioHandle h : {SIO_INVALID_HANDLE, SioHandle{0}, SioHandle{-2}, SioHandle{-6},
                        SioHandle{INTPTR_MIN}}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(SioChangeBaud(h, 19200), 0);
        EXPECT_EQ(SioPutChars(h, buf, 4), 0);
        EXPECT_EQ(SioGetChars(h, buf, 4), 0);
        EXPECT_EQ(SioTest(h), 0);
        EXPECT_EQ(SioClrInbuf(h), 0);
        EXPECT_EQ(SioClose(h), 0);
    }
}

TEST_F(ComPort, AClosedHandleFails) {
    const SioHandle closed = port_;
    ASSERT_EQ(SioClose(port_), 1);
    port_ = SIO_INVALID_HANDLE;
    uint8_t buf[4] = {0, 0, 0, 0};
    EXPECT_EQ(SioPutChars(closed, buf, 4), 0);
    EXPECT_EQ(SioGetChars(closed, buf, 4), 0);
    EXPECT_EQ(SioTest(closed), 0);
    EXPECT_EQ(SioClrInbuf(closed), 0);
    EXPECT_EQ(SioChangeBaud(closed, 19200), 0);
    EXPECT_EQ(SioClose(closed), 0);
}

}  // namespace
