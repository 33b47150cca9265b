// A module test line, one fixture for every module family: the library's network state on a
// raw pty, modules placed in the table as start-up would leave them, the test playing the
// modules' side and reading back what went out. Record is the family's data record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "net_fixture.h"
#include "network/net_state.h"
#include "pty_line.h"
#include "vexolib.h"

namespace vexo::test {

template <class Record>
class ModuleLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(AttachLine(line.Path())); }
    void TearDown() override { DetachLine(); }

    // Places a module and returns its table entry.
    static ModuleRecord& Place(uint8_t addr, uint8_t type, uint8_t version) {
        PlaceModule(addr, type, version);
        return *TableEntry(Net(), addr);
    }
    // The family's record of the module at addr (placed before).
    static Record& RecordAt(uint8_t addr) { return *RecordOf<Record>(Net(), addr); }
    static void SetItems(uint8_t addr, uint8_t items) { TableEntry(Net(), addr)->statItems = items; }
    static void Join(uint8_t addr, uint8_t group, uint8_t leader) {
        TableEntry(Net(), addr)->groupAddr = group;
        TableEntry(Net(), addr)->groupLeader = leader;
    }

    // Every packet to a module address gets an item-less status reply; address 0 gets none.
    void AnswerEveryPacket(uint8_t status = 0x00) {
        line.SetResponder([status](const Bytes& p) -> std::optional<Bytes> {
            if (p[1] == 0) return std::nullopt;
            return Reply(status);
        });
    }
    // Puts bytes on the line and waits until the library's side can see them all.
    void InjectPending(const Bytes& bytes) { ASSERT_TRUE(vexo::test::InjectPending(line, bytes)); }
    // Bytes waiting in the library's input, unread.
    static int32_t Waiting() { return SioTest(GetComPort()); }

    PtyLine line;
};

}  // namespace vexo::test
