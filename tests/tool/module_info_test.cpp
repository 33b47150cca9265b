// What the tool prints about modules: the table, the item set of a full status read for
// each type and version, and the items by name.
#include <gtest/gtest.h>

#include <string>

#include "cli/module_info.h"
#include "net_fixture.h"
#include "vexolib.h"

using vexo::tool::AllStatusItems;
using vexo::tool::ModuleRow;

namespace {

TEST(ModuleInfo, TableRows) {
    const std::string t = vexo::tool::FormatModuleTable(
        {ModuleRow{1, ModTypeServo, 75, 0x09, 0xFF, false},
         ModuleRow{2, ModTypeServo90, 2, 0x00, 0x81, true},
         ModuleRow{3, ModTypeStep, 1, 0x08, 0x81, false},
         ModuleRow{12, 7, 3, 0xFF, 0xFF, false}});
    EXPECT_EQ(t,
              "addr  type                version  status  group\n"
              "   1  servo                    75    0x09  none\n"
              "   2  servo (type 90)           2    0x00  0x81 (leader)\n"
              "   3  stepper                   1    0x08  0x81\n"
              "  12  unknown (type 7)          3    0xFF  none\n");
}

TEST(ModuleInfo, TableReadFromTheModuleTable) {
    vexo::test::PlaceModule(1, ModTypeServo, 75);
    vexo::test::PlaceModule(2, ModTypeIo, 1);
    const auto rows = vexo::tool::ReadModuleTable(2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, ModTypeServo);
    EXPECT_EQ(rows[0].version, 75);
    EXPECT_EQ(rows[1].type, ModTypeIo);
    EXPECT_EQ(rows[1].group, 0xFF);
    EXPECT_TRUE(vexo::tool::ReadModuleTable(0).empty());
    EXPECT_EQ(vexo::tool::ReadModuleTable(40).size(), 32u);  // the table ends at 32
}

// The items asked for decide the reply length the library expects: they must be those
// the module has.
struct ItemsCase {
    uint8_t type, version, items;
};

class FullStatusRead : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(FullStatusRead, AsksForWhatTheModuleHas) {
    const ItemsCase& c = GetParam();
    EXPECT_EQ(AllStatusItems(c.type, c.version), c.items)
        << "type " << int(c.type) << " version " << int(c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullStatusRead,
    ::testing::Values(ItemsCase{ModTypeServo, 4, 0x3F},     // no position error yet
                      ItemsCase{ModTypeServo, 5, 0x7F},
                      ItemsCase{ModTypeServo, 65, 0xFF},    // input ports
                      ItemsCase{ModTypeServo, 75, 0x7F},    // point count only in path mode
                      ItemsCase{ModTypeServo90, 2, 0x7F},
                      ItemsCase{ModTypeStep, 1, 0x7F},      // no item 0x80
                      ItemsCase{ModTypeIo, 1, 0xFF},
                      ItemsCase{7, 1, 0x20}));

TEST(ModuleInfo, ItemsByNameFollowTypeAndVersion) {
    vexo::test::PlaceModule(1, ModTypeServo, 65);
    vexo::test::PlaceModule(2, ModTypeServo, 4);
    vexo::test::PlaceModule(3, ModTypeIo, 1);
    const std::string v65 = vexo::tool::FormatStatus(vexo::tool::DescribeStatus(1));
    const std::string v4 = vexo::tool::FormatStatus(vexo::tool::DescribeStatus(2));
    const std::string io = vexo::tool::FormatStatus(vexo::tool::DescribeStatus(3));
    EXPECT_NE(v65.find("  position                 0 counts\n"), std::string::npos) << v65;
    EXPECT_NE(v65.find("input port 3"), std::string::npos);
    EXPECT_NE(v65.find("position error"), std::string::npos);
    EXPECT_EQ(v4.find("position error"), std::string::npos);
    EXPECT_EQ(v4.find("input port"), std::string::npos);
    EXPECT_NE(io.find("  input bits               0x0000 (0000 0000 0000 0000)\n"),
              std::string::npos)
        << io;
    EXPECT_NE(io.find("synchronous timer"), std::string::npos);
}

}  // namespace
