// The network state at load, the module table's entries and the accessors' bounds.
#include <gtest/gtest.h>

#include "io/io_data.h"
#include "network/net_state.h"
#include "servo/servo_data.h"
#include "stepper/step_data.h"
#include "vexolib.h"

using namespace vexo;

// Checks the state as loaded, before any test opens a port. At load, entries 0 to 32 read type 0
// and group 0, unlike the 0xFF group that a table reset sets.
TEST(NetworkState, StartsWithNoPortAndAZeroTable) {
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    EXPECT_EQ(GetSioError(), 0);
    EXPECT_EQ(IsBusy(), 0);
    for (int a = 0; a <= 32; ++a) {
        EXPECT_EQ(VexoGetModType(a), 0);
        EXPECT_EQ(VexoGetGroupAddr(a), 0);
        EXPECT_EQ(Net().modules[a].data, nullptr);
    }
}

TEST(NetworkState, TableResetLeavesEntryZeroTypeZeroAndTheRestEmpty) {
    NetState net;
    InitModuleRecord(net.modules[0], ModTypeServo, 75);
    InitModuleRecord(net.modules[7], ModTypeStep, 1);
    net.modules[7].stat = 0x09;
    // Entries 0 and 7 were set beforehand, so the reset has to overwrite entries it finds in use
    // as well as empty ones.
    ResetModuleTable(net);
    for (int a = 0; a <= 32; ++a) {
        const ModuleRecord& rec = net.modules[a];
        // Entry 0 gets type 0 while entries 1 to 32 get ModTypeNone; every entry gets group 0xFF.
        EXPECT_EQ(rec.modType, a == 0 ? 0 : ModTypeNone) << a;
        EXPECT_EQ(rec.groupAddr, 0xFF) << a;
        EXPECT_EQ(rec.groupLeader, 0) << a;
        EXPECT_EQ(rec.stat, 0) << a;
        EXPECT_EQ(rec.statItems, 0) << a;
        EXPECT_EQ(rec.modVer, 0) << a;
        EXPECT_EQ(rec.data, nullptr) << a;
    }
}

TEST(NetworkState, AnIdentifiedEntryHoldsTheRecordOfItsFamily) {
    struct Case {
        uint8_t type;
        bool servo, step, io;
    };
    // Both servo types share ServoData, and the stepper and I/O types each get their own record.
    // The unknown type 42 gets no record, yet its type and version are still stored.
    const Case cases[] = {{ModTypeServo, true, false, false},
                          {ModTypeServo90, true, false, false},
                          {ModTypeStep, false, true, false},
                          {ModTypeIo, false, false, true},
                          {42, false, false, false}};
    for (const Case& c : cases) {
        ModuleRecord rec;
        // Stale stat, status items and group leader are set first to show that InitModuleRecord
        // clears them.
        rec.stat = 0x09;
        rec.statItems = 0x01;
        rec.groupLeader = 1;
        InitModuleRecord(rec, c.type, 7);
        EXPECT_EQ(rec.modType, c.type);
        EXPECT_EQ(rec.modVer, 7);
        EXPECT_EQ(rec.stat, 0);
        EXPECT_EQ(rec.statItems, 0);
        EXPECT_EQ(rec.groupAddr, 0xFF);
        EXPECT_EQ(rec.groupLeader, 0);
        EXPECT_EQ(RecordOf<ServoData>(rec) != nullptr, c.servo) << int(c.type);
        EXPECT_EQ(RecordOf<StepData>(rec) != nullptr, c.step) << int(c.type);
        EXPECT_EQ(RecordOf<IoData>(rec) != nullptr, c.io) << int(c.type);
    }
}

TEST(NetworkState, ResetsReleaseRecordsLeftFromAnEarlierStartup) {
    NetState net;
    InitModuleRecord(net.modules[4], ModTypeServo, 75);
    RecordOf<ServoData>(net, 4)->pos = 77;
    InitModuleRecord(net.modules[9], ModTypeIo, 1);
    ResetModuleRecord(net.modules[4]);
    EXPECT_EQ(net.modules[4].data, nullptr);
    EXPECT_EQ(net.modules[4].modType, ModTypeNone);
    // A second reset finds no record to release and must only rewrite the fields.
    ResetModuleRecord(net.modules[4]);  // nothing left to release: only the field values
    EXPECT_EQ(net.modules[4].modType, ModTypeNone);
    // A fresh record starts from its defaults, not from what the last one held.
    InitModuleRecord(net.modules[4], ModTypeServo, 75);
    // The old record held 77, so a fresh record reading 0 shows it was not reused.
    EXPECT_EQ(RecordOf<ServoData>(net, 4)->pos, 0);
    ResetModuleTable(net);
    // The table reset also releases entry 9's I/O record, which no single-entry reset touched.
    EXPECT_EQ(net.modules[9].data, nullptr);
}

TEST(NetworkState, AddressesWithoutAnEntryReadZeroAndChangeNothing) {
    // Every address from 33 to 255 has no entry. Each getter reads 0, each setter and query
    // returns 0, and the failure count stays 0, so nothing was sent.
    for (int a = 33; a <= 255; ++a) {
        const auto addr = static_cast<uint8_t>(a);
        EXPECT_EQ(VexoGetStat(addr), 0);
        EXPECT_EQ(VexoGetStatItems(addr), 0);
        EXPECT_EQ(VexoGetModType(addr), 0);
        EXPECT_EQ(VexoGetModVer(addr), 0);
        EXPECT_EQ(VexoGetGroupAddr(addr), 0);
        EXPECT_EQ(VexoGroupLeader(addr), 0);
        EXPECT_EQ(VexoSetGroupAddr(addr, 0x81, 1), 0);
        EXPECT_EQ(VexoDefineStatus(addr, 0x01), 0);
        EXPECT_EQ(VexoReadStatus(addr, 0x01), 0);
    }
    EXPECT_EQ(GetSioError(), 0);
}

TEST(NetworkState, MessageBoxWritesTheTextAndReturnsOk) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(SimpleMsgBox("Axis 2 lost its encoder"), 1);
    EXPECT_EQ(SimpleMsgBox(""), 1);
    EXPECT_EQ(SimpleMsgBox(nullptr), 1);
    // Each call writes its text plus a newline: the empty string adds a bare newline and nullptr
    // adds nothing, yet all three calls return 1.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Axis 2 lost its encoder\n\n");
}
