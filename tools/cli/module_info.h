// What the tool prints about modules: type names, the module table, and the status items
// of one module by name with the units the module reports them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexo::tool {

// "servo", "servo (type 90)", "stepper", "I/O", or "unknown (type N)".
std::string ModuleTypeName(uint8_t type);

// One row of the module table.
struct ModuleRow {
    uint8_t addr = 0;
    uint8_t type = 0xFF;
    uint8_t version = 0;
    uint8_t status = 0;
    uint8_t group = 0xFF;  // 0xFF: in no group
    bool leader = false;
};

// The rows for addresses 1 to count, from the library's module table.
std::vector<ModuleRow> ReadModuleTable(int count);

// The table as printed, heading included, one line per module.
std::string FormatModuleTable(const std::vector<ModuleRow>& rows);

// One status item: its name, its value as text and the unit (may be empty).
struct StatusItem {
    std::string name;
    std::string value;
    std::string unit;
};

// The item set that asks a module of this type and version for everything it can report in
// one status reply. For servos of versions 70 to 79 the path-point count is left out: it is
// in the reply only while the module runs path mode, which a status read cannot know.
uint8_t AllStatusItems(uint8_t type, uint8_t version);

// The items of the module at addr as its record holds them after a status read with
// AllStatusItems, by name; the status byte first.
std::vector<StatusItem> DescribeStatus(uint8_t addr);

// The items laid out as "  name  value unit" lines.
std::string FormatStatus(const std::vector<StatusItem>& items);

}  // namespace vexo::tool
