// Module names, the module table and the status items by name, read from the library's
// records (no network traffic here).
#include "cli/module_info.h"

#include <cstdio>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Builds the text with a width taken from digits, zero-padded, in upper-case hex behind "0x". For
// example, Hex(0x5, 2) gives "0x05" and Hex(0x81, 4) gives "0x0081".
std::string Hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// Sixteen input bits, bit 15 first, in groups of four.
std::string Bits16(uint16_t v) {
    std::string s = Hex(v, 4) + " (";
    // Walks from bit 15 down to bit 0 and puts a space after bits 12, 8 and 4 but not after bit 0.
    // For example, 0x8001 becomes "0x8001 (1000 0000 0000 0001)".
    for (int b = 15; b >= 0; --b) {
        s.push_back((v >> b) & 1 ? '1' : '0');
        if (b % 4 == 0 && b != 0) s.push_back(' ');
    }
    return s + ")";
}

bool IsServo(uint8_t type) { return type == ModTypeServo || type == ModTypeServo90; }

// Servos report position error from version 5 on, and every type 90 servo does.
bool ServoHasPError(uint8_t type, uint8_t version) {
    // "From version 5 on" is the test version > 4; a type 90 servo passes whatever its version.
    return version > 4 || type == ModTypeServo90;
}

// Only versions 60 to 69 carry the three input ports.
bool ServoHasInports(uint8_t version) { return version >= 60 && version <= 69; }

}  // namespace

std::string ModuleTypeName(uint8_t type) {
    switch (type) {
        case ModTypeServo: return "servo";
        case ModTypeServo90: return "servo (type 90)";
        case ModTypeStep: return "stepper";
        case ModTypeIo: return "I/O";
        default: return "unknown (type " + std::to_string(type) + ")";
    }
}

std::vector<ModuleRow> ReadModuleTable(int count) {
    std::vector<ModuleRow> rows;
    // Addresses start at 1, and the loop stops at 32 whatever count says, so a count of 0 or less
    // gives an empty table.
    for (int a = 1; a <= count && a <= 32; ++a) {
        const auto addr = static_cast<uint8_t>(a);
        // Every field comes from the library's record for that address, and a non-zero leader
        // value becomes true.
        rows.push_back({addr, VexoGetModType(addr), VexoGetModVer(addr), VexoGetStat(addr),
                        VexoGetGroupAddr(addr), VexoGroupLeader(addr) != 0});
    }
    return rows;
}

std::string FormatModuleTable(const std::vector<ModuleRow>& rows) {
    std::string out = "addr  type                version  status  group\n";
    for (const ModuleRow& r : rows) {
        std::string group = "none";
        // 0xFF stands for no group. Otherwise a group of 0x81 whose module leads it prints as
        // "0x81 (leader)".
        if (r.group != 0xFF) group = Hex(r.group, 2) + (r.leader ? " (leader)" : "");
        char line[128];
        // The column widths line up with the heading above, and the status byte prints as two hex
        // digits.
        std::snprintf(line, sizeof line, "%4u  %-18s  %7u  %6s  %s\n", r.addr,
                      ModuleTypeName(r.type).c_str(), r.version, Hex(r.status, 2).c_str(),
                      group.c_str());
        out += line;
    }
    return out;
}

uint8_t AllStatusItems(uint8_t type, uint8_t version) {
    if (IsServo(type)) {
        // Every servo gets this base set. Position error is added for type 90 or version 5 on, and
        // the input ports for versions 60 to 69, matching what DescribeStatus lists.
        uint8_t items = ServoItemPos | ServoItemAD | ServoItemVel | ServoItemAux |
                        ServoItemHome | ItemModType;
        if (ServoHasPError(type, version)) items |= ServoItemPError;
        if (ServoHasInports(version)) items |= ServoItemPathOrInports;
        return items;
    }
    if (type == ModTypeStep)
        return StepItemPos | StepItemAD | StepItemStepTime | StepItemInByte | StepItemHome |
               ItemModType | StepItemIoByte;
    // An I/O module is asked for all eight item bits.
    if (type == ModTypeIo) return 0xFF;
    // A type this code does not know is asked for its type alone.
    return ItemModType;
}

std::vector<StatusItem> DescribeStatus(uint8_t addr) {
    // Type and version decide which getters are read, so the record must come from a read with
    // AllStatusItems for the same type and version.
    const uint8_t type = VexoGetModType(addr), version = VexoGetModVer(addr);
    std::vector<StatusItem> items;
    const auto add = [&](std::string name, std::string value, std::string unit = "") {
        items.push_back({std::move(name), std::move(value), std::move(unit)});
    };
    // Widening to long long lets every getter's integer print as plain decimal, whether it is
    // signed or unsigned.
    const auto num = [](long long v) { return std::to_string(v); };

    add("status byte", Hex(VexoGetStat(addr), 2));
    add("module type", std::to_string(type) + " (" + ModuleTypeName(type) + ")");
    add("version", std::to_string(version));
    if (IsServo(type)) {
        add("position", num(ServoGetPos(addr)), "counts");
        add("A/D value", num(ServoGetAD(addr)));
        add("velocity", num(ServoGetVel(addr)), "counts per servo tick");
        add("auxiliary status", Hex(ServoGetAux(addr), 2));
        add("home position", num(ServoGetHome(addr)), "counts");
        if (ServoHasPError(type, version))
            add("position error", num(ServoGetPError(addr)), "counts");
        if (ServoHasInports(version)) {
            add("input port 1", Hex(ServoGetInport1(addr), 2));
            add("input port 2", Hex(ServoGetInport2(addr), 2));
            add("input port 3", Hex(ServoGetInport3(addr), 2));
        }
    } else if (type == ModTypeStep) {
        add("position", num(StepGetPos(addr)), "steps");
        add("A/D value", num(StepGetAD(addr)));
        add("step time", num(StepGetStepTime(addr)));
        add("input byte", Hex(StepGetInbyte(addr), 2));
        add("home position", num(StepGetHome(addr)), "steps");
        add("I/O byte", Hex(StepGetIObyte(addr), 2));
    } else if (type == ModTypeIo) {
        uint16_t in = 0, synch = 0;
        // Each input's value is shifted to position b and OR-ed in, so input 0 becomes the lowest
        // bit of the word that Bits16 prints.
        for (int b = 0; b < 16; ++b) {
            in = static_cast<uint16_t>(in | IoInBitVal(addr, b) << b);
            synch = static_cast<uint16_t>(synch | IoInBitSVal(addr, b) << b);
        }
        add("input bits", Bits16(in));
        add("A/D channel 0", num(IoGetADCVal(addr, 0)));
        add("A/D channel 1", num(IoGetADCVal(addr, 1)));
        add("A/D channel 2", num(IoGetADCVal(addr, 2)));
        add("timer", num(IoGetTimerVal(addr)));
        add("synchronous input bits", Bits16(synch));
        add("synchronous timer", num(IoGetTimerSVal(addr)));
    }
    return items;
}

std::string FormatStatus(const std::vector<StatusItem>& items) {
    std::string out;
    for (const StatusItem& it : items) {
        char line[160];
        // Names are padded to 24 columns, and the space before the unit is written only when there
        // is a unit.
        std::snprintf(line, sizeof line, "  %-24s %s%s%s\n", it.name.c_str(), it.value.c_str(),
                      it.unit.empty() ? "" : " ", it.unit.c_str());
        out += line;
    }
    return out;
}

}  // namespace vexo::tool
