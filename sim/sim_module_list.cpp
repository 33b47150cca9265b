// The module list of the vexo-sim command line, "servo:75,step:1,io:1@57600#3", and its
// limit switches, "2:limit1:<=:-5000".
#include <charconv>
#include <cstdint>
#include <string_view>

#include "vexolib.h"
#include "vexosim.h"

namespace vexosim {
namespace {

// A whole decimal number within [lo, hi].
bool ParseNumber(std::string_view text, int lo, int hi, int& out) {
    // The whole text must be consumed, so "12x" or " 12" fails; from_chars takes a leading minus
    // but not a plus.
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= lo && out <= hi;
}

bool ParseType(std::string_view name, uint8_t& type) {
    struct Named {
        std::string_view name;
        uint8_t code;
    };
    static constexpr Named kTypes[] = {
        {"servo", ModTypeServo}, {"servo90", ModTypeServo90}, {"step", ModTypeStep}, {"io", ModTypeIo}};
    // Names match exactly and case-sensitively; any other text must be a number from 0 to 255, so
    // "servo9" fails while a numeric code the names lack passes.
    for (const Named& t : kTypes)
        if (t.name == name) {
            type = t.code;
            return true;
        }
    int code = 0;
    if (!ParseNumber(name, 0, 255, code)) return false;
    type = static_cast<uint8_t>(code);
    return true;
}

std::optional<ModuleSpec> ParseItem(std::string_view item) {
    ModuleSpec module{};
    // The address is split off first and the rate next, so the order must be
    // TYPE:VERSION@RATE#ADDR; "io:1#3@57600" fails because "3@57600" is not a number.
    size_t hash = item.find('#');
    if (hash != std::string_view::npos) {
        int addr = 0;
        if (!ParseNumber(item.substr(hash + 1), 1, 127, addr)) return std::nullopt;
        module.address = static_cast<uint8_t>(addr);
        item = item.substr(0, hash);
    }
    size_t at = item.find('@');
    if (at != std::string_view::npos) {
        int rate = 0;
        if (!ParseNumber(item.substr(at + 1), 0, 115200, rate)) return std::nullopt;
        // The range check alone would let any rate up to 115200 through; only these four are
        // accepted.
        if (rate != 9600 && rate != 19200 && rate != 57600 && rate != 115200) return std::nullopt;
        module.baud = rate;
        item = item.substr(0, at);
    }
    size_t colon = item.find(':');
    // A version is required: "servo" alone fails.
    if (colon == std::string_view::npos) return std::nullopt;
    int version = 0;
    if (!ParseType(item.substr(0, colon), module.type) ||
        !ParseNumber(item.substr(colon + 1), 0, 255, version))
        return std::nullopt;
    module.version = static_cast<uint8_t>(version);
    return module;
}

}  // namespace

std::optional<std::vector<ModuleSpec>> ParseModuleList(const std::string& list) {
    std::vector<ModuleSpec> specs;
    // An empty list gives no modules rather than an error, but an empty item, as in
    // "servo:1,,io:1" or a trailing comma, fails.
    if (list.empty()) return specs;
    std::string_view rest = list;
    for (;;) {
        size_t comma = rest.find(',');
        std::optional<ModuleSpec> module = ParseItem(rest.substr(0, comma));
        if (!module) return std::nullopt;
        specs.push_back(*module);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return specs;
}

std::optional<LimitSwitch> ParseLimitSwitch(const std::string& text) {
    std::string_view rest = text;
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i) {
        // The first three parts end at a colon and the fourth takes the rest. Example:
        // "2:limit1:<=:-5000" gives "2", "limit1", "<=" and "-5000".
        const size_t colon = i < 3 ? rest.find(':') : std::string_view::npos;
        if (i < 3 && colon == std::string_view::npos) return std::nullopt;
        parts[i] = rest.substr(0, colon);
        if (i < 3) rest = rest.substr(colon + 1);
    }
    LimitSwitch sw;
    int addr = 0, counts = 0;
    if (!ParseNumber(parts[0], 1, 127, addr)) return std::nullopt;
    // Chain position 1 to 127 is stored zero-based: "2" gives module 1.
    sw.module = static_cast<size_t>(addr - 1);
    if (parts[1] == "limit1") sw.input = 1;
    else if (parts[1] == "limit2") sw.input = 2;
    else return std::nullopt;
    if (parts[2] == "<=") sw.below = true;
    else if (parts[2] == ">=") sw.below = false;
    else return std::nullopt;
    std::string_view number = parts[3];
    // The sign is handled here because ParseNumber's lower bound of 0 rejects negatives; with the
    // bound at INT32_MAX, negating never overflows, "-0" gives 0 and "--5" fails.
    const bool negative = !number.empty() && number[0] == '-';
    if (negative) number.remove_prefix(1);
    if (!ParseNumber(number, 0, INT32_MAX, counts)) return std::nullopt;
    sw.counts = negative ? -counts : counts;
    return sw;
}

}  // namespace vexosim
