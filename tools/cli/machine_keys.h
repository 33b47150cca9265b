// The keys a machine file may give, shared by its reader and the printing of the settings
// in force.
#pragma once

#include <span>
#include <string>

namespace vexo::tool {

// What a key's value must be.
enum class MachineKeyKind { Text, Number, Whole, Flag, Pair, Triple };

struct MachineKeySpec {
    const char* section;  // "path"; "axis", "axis.servo", "axis.homing" stand for each axis
    const char* key;
    const char* option;   // the motion option it gives a default for, or nullptr
    MachineKeyKind kind = MachineKeyKind::Number;
    double lo = 0.0, hi = 0.0;  // bounds the file checks itself; lo == hi: the option's
    const char* unit = "";
    bool required = false;      // in its section
};

// Every key, in the order the settings are printed.
std::span<const MachineKeySpec> MachineKeys();

// A number as a file gives it: "100", "0.001", "-2.5".
std::string MachineNumberText(double v);

}  // namespace vexo::tool
