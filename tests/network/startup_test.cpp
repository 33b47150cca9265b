// Start-up, rate changes and resets on a raw line, with a scripted chain of modules.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>

#include "network/net_state.h"
#include "pty_line.h"
#include "vexolib.h"

using namespace vexo::test;

namespace {

// A chain of `count` modules at 19200 as the line sees it: the first unaddressed one takes
// each set-address at address 0, and an addressed one answers identification and clear
// bits. The identification answer can be cut short to test refusals.
class ScriptedChain {
public:
    // The responder captures `this`, so the chain must outlive any exchange on the line. The retry
    // test installs a second chain after the first one leaves its scope.
    ScriptedChain(PtyLine& line, int count, int idLength = 4) : count_(count), idLength_(idLength) {
        line.SetResponder([this](const Bytes& p) { return Answer(p); });
    }
    int Addressed() const { return addressed_; }

private:
    // Byte 1 is the address and the low nibble of byte 2 is the command. With count 2, the first
    // two set-address packets to 0 get a reply, and the third gets none. Addresses 0 and above
    // addressed_ stay silent for every other command.
    std::optional<Bytes> Answer(const Bytes& p) {
        const uint8_t addr = p[1], code = p[2] & 0x0F;
        if (addr == 0 && code == CmdSetAddress) {
            if (addressed_ >= count_) return std::nullopt;
            ++addressed_;
            return Reply(0x08);
        }
        if (addr == 0 || addr > addressed_) return std::nullopt;
        if (code == CmdReadStatus) {
            // The identification reply is resized to idLength_. A length shorter than the reply
            // drops its tail, which makes the short answers used by the refusal tests.
            Bytes id = Reply(0x08, {ModTypeServo, 75});
            id.resize(static_cast<size_t>(idLength_));
            return id;
        }
        // Hard reset and rate changes get no reply, so the host can expect none for them.
        if (code == CmdHardReset || code == CmdSetBaud) return std::nullopt;
        return Reply(0x08);
    }

    const int count_, idLength_;
    // Atomic so that Addressed() can be read while the line's responder is answering.
    std::atomic<int> addressed_{0};
};

// 33 packets, addresses 0 through 32 in order: the opening of every init, checked packet by packet
// in the empty-line test.
std::vector<Bytes> ClearBitsToEveryAddress() {
    std::vector<Bytes> packets;
    for (int a = 0; a <= 32; ++a) packets.push_back(Packet(static_cast<uint8_t>(a), CmdClearBits));
    return packets;
}

// Reads the output speed of the network's current port. The tcgetattr result is not checked, so a
// failed call compares a zeroed termios.
speed_t PortSpeed() {
    termios tio{};
    tcgetattr(static_cast<int>(GetComPort()), &tio);
    return cfgetospeed(&tio);
}

}  // namespace

TEST(Startup, FailsWithoutAPortAndSendsNothing) {
    EXPECT_EQ(VexoInit("/dev/no-such-serial-port", 19200), 0);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    EXPECT_EQ(VexoShutdown(), 0);
}

// With no module answering, init sends the 33 clear-bits packets, the same 4-byte broadcast twice,
// and one set-address, then returns 0 and closes the port.
TEST(Startup, EmptyLineGetsTheResetsAndOneAddressingAttempt) {
    PtyLine line;
    EXPECT_EQ(VexoInit(line.Path().c_str(), 57600), 0);
    std::vector<Bytes> expected = ClearBitsToEveryAddress();
    expected.push_back({0xAA, 0xFF, 0x0F, 0x0E});
    expected.push_back({0xAA, 0xFF, 0x0F, 0x0E});
    expected.push_back({0xAA, 0x00, 0x21, 0x01, 0xFF, 0x21});
    EXPECT_EQ(line.Packets(), expected);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);  // closed again
}

TEST(Startup, AddressesTheChainInOrderAndSwitchesTheRate) {
    PtyLine line;
    ScriptedChain chain(line, 3);
    EXPECT_EQ(VexoInit(line.Path().c_str(), 57600), 3);
    std::vector<Bytes> p = line.Packets();
    ASSERT_GE(p.size(), 4u);
    // The rate switch is the last packet sent, broadcast after all three modules are identified.
    EXPECT_EQ(p.back(), Packet(0xFF, CmdSetBaud, {0x14}));
    for (uint8_t a = 1; a <= 3; ++a) {
        EXPECT_EQ(VexoGetModType(a), ModTypeServo);
        EXPECT_EQ(VexoGetModVer(a), 75);
        EXPECT_EQ(VexoGetStat(a), 0x08);
        EXPECT_EQ(VexoGetGroupAddr(a), 0xFF);
    }
    EXPECT_EQ(VexoGetModType(4), ModTypeNone);
    EXPECT_EQ(PortSpeed(), B57600);
    EXPECT_EQ(GetSioError(), 0);
}

TEST(Startup, AddressesNoMoreThan32Modules) {
    PtyLine line;
    ScriptedChain chain(line, 40);
    // The scripted chain would take 40 addresses, but init stops at 32 and never sends a
    // set-address for 33.
    EXPECT_EQ(VexoInit(line.Path().c_str(), 19200), 32);
    EXPECT_EQ(chain.Addressed(), 32);
    for (const Bytes& p : line.Packets()) EXPECT_NE(p, Packet(0, CmdSetAddress, {33, 0xFF}));
}

TEST(Startup, ARetryWithoutShutdownReopensThePort) {
    PtyLine line;
    {
        ScriptedChain chain(line, 1);
        // The chain leaves its scope here while the port stays open. The second init must reopen
        // the port by itself.
        ASSERT_EQ(VexoInit(line.Path().c_str(), 19200), 1);
    }
    ScriptedChain again(line, 1);
    EXPECT_EQ(VexoInit(line.Path().c_str(), 19200), 1);
    EXPECT_NE(GetComPort(), SIO_INVALID_HANDLE);
    EXPECT_NE(VexoShutdown(), 0);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
}

TEST(Startup, ShortIdentificationFailsAndClosesThePort) {
    PtyLine line;
    ScriptedChain chain(line, 2, 3);
    // With idLength 3 the identification is one byte short, so init counts nothing and closes the
    // port, even though both modules were addressed.
    EXPECT_EQ(VexoInit(line.Path().c_str(), 19200), 0);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
}

TEST(Startup, RestoreRefusesAShortIdentification) {
    PtyLine line;
    line.SetResponder([](const Bytes& p) -> std::optional<Bytes> {
        // Only module 1 answers, and only to read-status, with two bytes. Restore must refuse it
        // and close the port.
        if (p[1] == 1 && (p[2] & 0x0F) == CmdReadStatus) return Bytes{0x08, 0x00};
        return std::nullopt;
    });
    EXPECT_EQ(VexoRestoreNetwork(line.Path().c_str(), 19200), 0);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
}

TEST(RateChange, UnknownRateMeans19200) {
    PtyLine line;
    ScriptedChain chain(line, 1);
    ASSERT_EQ(VexoInit(line.Path().c_str(), 115200), 1);
    EXPECT_EQ(PortSpeed(), B115200);
    line.ClearRecord();
    // 14400 is not a rate the library knows. It sends the same set-baud byte 0x3F as the 38400
    // test below and ends at 19200 on both sides.
    EXPECT_EQ(VexoChangeBaud(0xFF, 14400), 1);
    EXPECT_EQ(line.Packets(), std::vector<Bytes>{Packet(0xFF, CmdSetBaud, {0x3F})});
    EXPECT_EQ(PortSpeed(), B19200);
    EXPECT_EQ(vexo::Net().baudRate, 19200);
}

TEST(Startup, Init38400EndsAt19200) {
    PtyLine line;
    ScriptedChain chain(line, 1);
    ASSERT_EQ(VexoInit(line.Path().c_str(), 38400), 1);
    EXPECT_EQ(line.Packets().back(), Packet(0xFF, CmdSetBaud, {0x3F}));
    EXPECT_EQ(PortSpeed(), B19200);
    EXPECT_EQ(vexo::Net().baudRate, 19200);
}

TEST(Reset, DeviceZeroOrAboveTheTableIsRefused) {
    PtyLine line;
    ScriptedChain chain(line, 2);
    ASSERT_EQ(VexoInit(line.Path().c_str(), 19200), 2);
    line.ClearRecord();
    // Addresses 0, 33 and 0x81 are refused before anything is written, so nothing at all reaches
    // the line.
    EXPECT_EQ(VexoResetDevice(0), 0);
    EXPECT_EQ(VexoResetDevice(33), 0);
    EXPECT_EQ(VexoResetDevice(0x81), 0);
    EXPECT_TRUE(line.Raw().empty());
}

TEST(Reset, HardResetEmptiesTheTableAndTheFailureCount) {
    PtyLine line;
    ScriptedChain chain(line, 2);
    ASSERT_EQ(VexoInit(line.Path().c_str(), 19200), 2);
    // The failure count is forced to 4 to show that a hard reset clears it along with the table.
    vexo::Net().sioError = 4;
    EXPECT_EQ(VexoHardReset(), 1);
    EXPECT_EQ(GetSioError(), 0);
    for (int a = 1; a <= 32; ++a) EXPECT_EQ(VexoGetModType(static_cast<uint8_t>(a)), ModTypeNone);
    // The hard reset ends with the same 4-byte broadcast that an empty-line init sends twice.
    EXPECT_EQ(line.Packets().back(), (Bytes{0xAA, 0xFF, 0x0F, 0x0E}));
}
