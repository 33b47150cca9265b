// A servo test line: the library's network state on a raw pty, with modules placed in the
// table as start-up would leave them, and helpers to read back what went out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "net_fixture.h"
#include "network/net_state.h"
#include "pty_line.h"
#include "servo/servo_data.h"
#include "vexolib.h"

namespace vexo::test {

class ServoLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AttachLine(line.Path())); }
    void TearDown() override { DetachLine(); }

    // Places a module and returns its table entry.
    ModuleRecord& Place(uint8_t addr, uint8_t type, uint8_t version) {
        PlaceModule(addr, type, version);
        return *TableEntry(vexo::Net(), addr);
    }
    ServoData& Servo(uint8_t addr) { return *RecordOf<ServoData>(vexo::Net(), addr); }

    // Every packet gets an item-less status reply.
    void AnswerEveryPacket(uint8_t status = 0x00) {
        line.SetResponder([status](const Bytes&) { return std::optional<Bytes>(Reply(status)); });
    }
    // Bytes waiting in the library's input, unread.
    int32_t Waiting() { return SioTest(GetComPort()); }

    PtyLine line;
};

}  // namespace vexo::test
