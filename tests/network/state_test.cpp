// The network state at load, the table resets and the accessors' bounds.
#include <gtest/gtest.h>

#include "network/net_state.h"
#include "vexolib.h"

using namespace vexo;

TEST(NetworkState, StartsWithNoPortAndAZeroTable) {
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    EXPECT_EQ(GetSioError(), 0);
    EXPECT_EQ(IsBusy(), 0);
    for (int a = 0; a <= 32; ++a) {
        EXPECT_EQ(VexoGetModType(a), 0);
        EXPECT_EQ(VexoGetGroupAddr(a), 0);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(Net().modules[a].data));
    }
}

TEST(NetworkState, TableResetLeavesEntryZeroTypeZeroAndTheRestEmpty) {
    ResetModuleTable();
    EXPECT_EQ(VexoGetModType(0), 0);
    for (int a = 0; a <= 32; ++a) {
        if (a > 0) {
            EXPECT_EQ(VexoGetModType(a), ModTypeNone) << a;
        }
        EXPECT_EQ(VexoGetGroupAddr(a), 0xFF) << a;
        EXPECT_EQ(VexoGroupLeader(a), 0) << a;
        EXPECT_EQ(VexoGetStat(a), 0) << a;
        EXPECT_EQ(VexoGetStatItems(a), 0) << a;
        EXPECT_EQ(VexoGetModVer(a), 0) << a;
    }
}

TEST(NetworkState, ResetsReleaseRecordsLeftFromAnEarlierStartup) {
    Net().modules[4].modType = ModTypeServo;
    Net().modules[4].data.emplace<ServoData>().pos = 77;
    Net().modules[9].data.emplace<IoData>();
    ResetModuleRecord(4);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Net().modules[4].data));
    EXPECT_EQ(VexoGetModType(4), ModTypeNone);
    ResetModuleRecord(4);  // nothing left to release: only the field values
    EXPECT_EQ(VexoGetModType(4), ModTypeNone);
    ResetModuleTable();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(Net().modules[9].data));
}

TEST(NetworkState, AddressesWithoutAnEntryReadZeroAndChangeNothing) {
    ResetModuleTable();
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
        ResetModuleRecord(addr);
    }
    EXPECT_EQ(GetSioError(), 0);
}

TEST(NetworkState, MessageBoxWritesTheTextAndReturnsOk) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(SimpleMsgBox("Axis 2 lost its encoder"), 1);
    EXPECT_EQ(SimpleMsgBox(""), 1);
    EXPECT_EQ(SimpleMsgBox(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Axis 2 lost its encoder\n\n");
}
