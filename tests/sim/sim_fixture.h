// A simulated network on a fresh pty with the host's end of the line opened on it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "host_line.h"
#include "vexolib.h"
#include "vexosim.h"

namespace simtest {

class SimTest : public ::testing::Test {
protected:
    void Boot(std::vector<vexosim::ModuleSpec> modules, vexosim::Options options = {},
              int hostBaud = 19200) {
        net = std::make_unique<vexosim::SimNetwork>(std::move(modules), options);
        ASSERT_TRUE(net->Start());
        line = std::make_unique<HostLine>(net->SlavePath(), hostBaud);
        ASSERT_TRUE(line->IsOpen());
    }

    // Gives the first n modules of the chain addresses 1 to n, as start-up does.
    void AddressChain(uint8_t n) {
        for (uint8_t a = 1; a <= n; ++a) {
            Bytes answer = line->Exchange(Packet(0, CmdSetAddress, {a, 0xFF}), 2);
            ASSERT_EQ(answer.size(), 2u) << "no answer for address " << int(a);
            ASSERT_EQ(answer[0], answer[1]);
        }
    }

    // A status reply of the module at addr for a one-time item set: `length` bytes expected,
    // and anything more that follows.
    Bytes ReadStatus(uint8_t addr, uint8_t items, size_t length) {
        return line->Answer(Packet(addr, CmdReadStatus, {items}), length);
    }

    // Waits up to timeoutMs for a condition on the network's state.
    template <typename Pred>
    bool WaitFor(Pred pred, int timeoutMs = 3000) {
        for (int waited = 0; waited < timeoutMs; waited += 5) {
            if (pred()) return true;
            usleep(5000);
        }
        return pred();
    }

    std::unique_ptr<vexosim::SimNetwork> net;
    std::unique_ptr<HostLine> line;
};

}  // namespace simtest
