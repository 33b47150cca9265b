// Faults by rule: the text form that the vexo-sim command line takes, and the plan that
// decides, packet by packet, which rules strike.
//
//   KIND[:KEY=VALUE[,KEY=VALUE...]]
//   KIND   drop (no reply), corrupt (checksum off), short (reply cut), error (status bit
//          0x02), garbage (noise instead of the reply), delay (reply late), unheard (the
//          command is not heard), mute (every packet is not heard, from the window on)
//   rate=P    chance per packet, 0 to 1 (or a percentage: 5%)
//   at=N      from the network's packet N on, the first packet it can strike (count 1)
//   after=N   every packet after the network's packet N (count without limit)
//   count=K   strikes at most K times
//   module=M  only the module at chain position M (1 = first of the module list)
//   ms=N      delay: how late (default 100)
//   bytes=N   short: bytes cut (default 1); garbage: bytes of noise (default the reply's)
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "vexosim.h"

namespace vexosim {

// The rule a text stands for; nullopt for a malformed text, with the reason in *error.
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string* error = nullptr);

// The text name of a fault kind (Mute: "unheard").
const char* FaultName(Fault fault);

// The rules in force and their random source.
class FaultPlan {
public:
    void Add(const FaultRule& rule) { rules_.push_back(rule); }
    void Clear() { rules_.clear(); }
    void Seed(uint64_t seed) { random_.seed(seed); }
    bool Empty() const { return rules_.empty(); }
    // Whether a rule for `fault` strikes module `module` on packet `packet`, spending one of
    // its strikes; the rule's parameter goes to *param.
    bool Strikes(Fault fault, uint64_t packet, size_t module, int* param);

private:
    std::vector<FaultRule> rules_;
    std::mt19937_64 random_{1};
};

}  // namespace vexosim
