/*
 * Parses fault-rule text such as "short:bytes=3,at=5" into a FaultRule and decides, packet by
 * packet, whether a FaultPlan's rules strike. The kKinds table ties each kind name to its Fault
 * and to the one extra key that kind accepts. ParseFaultRule matches the name against that table,
 * then reads each comma-separated KEY=VALUE, refusing repeated keys, out-of-range values and keys
 * the kind does not take. Strikes walks the plan's rules in order, spending their counts and
 * drawing from the plan's random source.
 */
#include "fault_rule.h"

#include <charconv>
#include <cmath>

namespace vexosim {
namespace {

struct Kind {
    const char* name;
    Fault fault;
    const char* paramKey;  // the key of its parameter, or nullptr
};

// "unheard" and "mute" are the same fault on the line; they differ in how they are meant
// to be used: a command lost now and then, or a module gone quiet for good.
constexpr Kind kKinds[] = {
    {"drop", Fault::Drop, nullptr},         {"corrupt", Fault::CorruptChecksum, nullptr},
    {"short", Fault::Truncate, "bytes"},    {"error", Fault::StatusError, nullptr},
    {"garbage", Fault::Garbage, "bytes"},   {"delay", Fault::Delay, "ms"},
    {"unheard", Fault::Mute, nullptr},      {"mute", Fault::Mute, nullptr},
};

// Accepts only a complete unsigned decimal inside [lo, hi]: "" and "12x" are refused, and so is
// any value out of range.
bool Whole(std::string_view text, uint64_t lo, uint64_t hi, uint64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= lo && out <= hi;
}

// A probability in (0, 1], written as a fraction or a percentage: "25%" gives 0.25, while "50"
// without the sign is refused as above 1.
bool Chance(std::string_view text, double& out) {
    bool percent = !text.empty() && text.back() == '%';
    if (percent) text.remove_suffix(1);
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(out)) return false;
    if (percent) out /= 100.0;
    return out > 0.0 && out <= 1.0;
}

std::optional<FaultRule> Refuse(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return std::nullopt;
}

}  // namespace

// Mute gives "unheard" because the first table entry with a matching fault wins; a fault not in
// the table gives "?".
const char* FaultName(Fault fault) {
    for (const Kind& k : kKinds)
        if (k.fault == fault) return k.name;
    return "?";
}

std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error) {
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
        if (name == k.name) kind = &k;
    if (!kind)
        return Refuse(error, "unknown fault kind '" + std::string(name) +
                                 "' (drop, corrupt, short, error, garbage, delay, unheard, mute)");

    FaultRule rule;
    rule.fault = kind->fault;
    bool haveRate = false, haveAt = false, haveAfter = false, haveCount = false;
    // Text with no colon leaves nothing to parse, but "drop:" is refused.
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (colon != std::string_view::npos && rest.empty()) return Refuse(error, "nothing after ':'");
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        // "rate=1," is refused here, before the item is read.
        if (comma != std::string_view::npos && rest.empty()) return Refuse(error, "trailing ','");
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) return Refuse(error, "'" + std::string(item) + "' is not KEY=VALUE");
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        const std::string bad = "bad value in '" + std::string(item) + "'";
        uint64_t n = 0;
        if (key == "rate") {
            if (haveRate || !Chance(value, rule.rate)) return Refuse(error, bad + " (a chance above 0, at most 1 or 100%)");
            haveRate = true;
        } else if (key == "at" || key == "after") {
            if (haveAt || haveAfter) return Refuse(error, "at most one of at= and after=");
            // after=N means from packet N+1 on, and the upper limit UINT64_MAX-1 keeps that
            // addition from wrapping; for example, after=10 sets first to 11.
            if (!Whole(value, key == "at" ? 1 : 0, UINT64_MAX - 1, n)) return Refuse(error, bad + " (a packet number)");
            (key == "at" ? haveAt : haveAfter) = true;
            rule.first = key == "at" ? n : n + 1;
        } else if (key == "count") {
            if (haveCount || !Whole(value, 1, INT64_MAX, n)) return Refuse(error, bad + " (1 or more)");
            rule.count = static_cast<int64_t>(n);
            haveCount = true;
        } else if (key == "module") {
            if (rule.module >= 0 || !Whole(value, 1, 255, n)) return Refuse(error, bad + " (a chain position, 1 to 255)");
            // Stored 0-based: module=1 becomes 0, which is compared with the module index that
            // Strikes is given.
            rule.module = static_cast<int>(n - 1);
        } else if (kind->paramKey && key == kind->paramKey) {
            if (rule.param != 0 || !Whole(value, 1, 60000, n)) return Refuse(error, bad + " (1 to 60000)");
            rule.param = static_cast<int>(n);
        } else {
            return Refuse(error, "'" + std::string(key) + "' does not apply to " + kind->name);
        }
    }
    // Every rule must say when it applies; "drop" alone or "drop:count=2" is refused.
    if (!haveRate && !haveAt && !haveAfter)
        return Refuse(error, std::string(kind->name) + " needs rate=, at= or after=");
    // at= without count= fires once, at that packet.
    if (haveAt && !haveCount) rule.count = 1;
    return rule;
}

// Only the first rule that passes every test strikes, so later rules for the same fault neither
// fire nor draw in that call.
bool FaultPlan::Strikes(Fault fault, uint64_t packet, size_t module, int* param) {
    for (FaultRule& rule : rules_) {
        if (rule.fault != fault || rule.count == 0 || packet < rule.first) continue;
        if (rule.module >= 0 && static_cast<size_t>(rule.module) != module) continue;
        // A certain rule draws nothing, so that adding one leaves the others' draws alone.
        if (rule.rate < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= rule.rate)
            continue;
        // A negative count is never decremented, so such a rule never runs out; a positive one
        // reaching 0 is skipped from then on.
        if (rule.count > 0) --rule.count;
        if (param) *param = rule.param;
        return true;
    }
    return false;
}

}  // namespace vexosim
