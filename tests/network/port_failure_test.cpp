// What the network does when its port lets it down: a packet that cannot be written, a rate
// the port refuses, and the network's port closed by the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "net_fixture.h"
#include "network/exchange.h"
#include "network/net_state.h"
#include "pty_line.h"
#include "vexolib.h"

namespace {

// A descriptor on /dev/null opened with `flags`, closed at the end of the test.
struct NullPort {
    explicit NullPort(int flags) : fd(open("/dev/null", flags | O_CLOEXEC)) {}
    ~NullPort() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

}  // namespace

TEST(PortFailure, APacketThatCannotBeWrittenIsAFailedExchange) {
    NullPort readOnly(O_RDONLY);
    ASSERT_GE(readOnly.fd, 0);
    vexo::NetState net;
    vexo::ResetModuleTable(net);
    net.comPort = readOnly.fd;
    vexo::InitModuleRecord(net.modules[1], ModTypeServo, 75);

    // Whether a reply is awaited (module 1) or not (address 0, a group without a leader).
    int failures = 0;
    for (const uint8_t addr : {uint8_t{1}, uint8_t{0}, uint8_t{0x81}}) {
        EXPECT_EQ(vexo::SendCmd(net, addr, CmdNoOp, nullptr, 0), 0) << int(addr);
        EXPECT_EQ(net.sioError, ++failures) << int(addr);
        EXPECT_EQ(net.busy, 0);
    }
}

TEST(PortFailure, ARateThePortRefusesIsReportedAndNotTakenOn) {
    NullPort writeOnly(O_WRONLY);  // takes every byte, but is no terminal: it has no rate
    ASSERT_GE(writeOnly.fd, 0);
    vexo::NetState& net = vexo::Net();
    net.comPort = writeOnly.fd;
    net.baudRate = 19200;
    EXPECT_EQ(VexoChangeBaud(0xFF, 57600), 0);
    EXPECT_EQ(net.baudRate, 19200);
    net.comPort = SIO_INVALID_HANDLE;
}

TEST(PortFailure, ClosingTheNetworksPortMakesTheNetworkForgetIt) {
    vexo::test::PtyLine line;
    ASSERT_TRUE(vexo::test::AttachLine(line.Path()));
    vexo::test::PlaceModule(1, ModTypeServo, 75);
    const SioHandle port = GetComPort();

    // Closing another handle leaves the network's port alone.
    NullPort other(O_RDWR);
    ASSERT_GE(other.fd, 0);
    EXPECT_EQ(SioClose(other.fd), 1);
    other.fd = -1;
    EXPECT_EQ(GetComPort(), port);

    EXPECT_EQ(SioClose(port), 1);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);

    // The next file the process opens gets the freed descriptor; no command may write there.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fileno(file), port);
    EXPECT_EQ(VexoNoOp(1), 0);
    EXPECT_EQ(ServoStopMotor(1, 0x01), 0);
    FixSioError();
    EXPECT_EQ(std::fseek(file, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
    vexo::test::DetachLine();
}
