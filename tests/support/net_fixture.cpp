/*
 * Sets the library's single network state up and tears it down around a pseudo-terminal line
 * without running start-up. AttachLine empties the table and opens the port, PlaceModule fills
 * single entries, InjectPending and PacketsBefore poll until bytes arrive, and DetachLine closes
 * the port and empties the table again. Each test pairs AttachLine with DetachLine, because all of
 * them act on the state Net() returns.
 */
#include "net_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "network/net_state.h"
#include "vexolib.h"

namespace vexo::test {

bool AttachLine(const std::string& path, int32_t baud) {
    ResetModuleTable(vexo::Net());
    NetState& net = Net();
    net.comPort = SioOpen(path.c_str(), baud);
    net.baudRate = baud;
    net.sioError = 0;
    return net.comPort != SIO_INVALID_HANDLE;
}

void PlaceModule(uint8_t addr, uint8_t type, uint8_t version) {
    ModuleRecord* rec = TableEntry(vexo::Net(), addr);
    if (rec == nullptr) return;
    InitModuleRecord(*rec, type, version);
    // numModules only grows here, up to the highest placed address.
    if (addr > Net().numModules) Net().numModules = addr;
}

bool InjectPending(PtyLine& line, const Bytes& bytes) {
    line.Inject(bytes);
    const auto want = static_cast<int32_t>(bytes.size());
    // 200 polls of 5 ms give about one second.
    for (int i = 0; i < 200 && SioTest(Net().comPort) < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return SioTest(Net().comPort) == want;
}

std::vector<Bytes> PacketsBefore(PtyLine& line, const Bytes& marker) {
    for (int i = 0; i < 200; ++i) {
        std::vector<Bytes> packets = line.Packets();
        if (!packets.empty() && packets.back() == marker) {
            packets.pop_back();
            line.ClearRecord();
            return packets;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the closing packet never arrived";
    return {};
}

void DetachLine() {
    NetState& net = Net();
    SioClose(net.comPort);
    net.comPort = SIO_INVALID_HANDLE;
    net.sioError = 0;
    ResetModuleTable(vexo::Net());
}

}  // namespace vexo::test
