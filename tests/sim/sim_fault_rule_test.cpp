// Faults by rule: the text form of the command line, the plan's choices, and rules acting on
// a simulated line.
#include <algorithm>

#include "fault_rule.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using vexosim::Fault;
using vexosim::FaultPlan;
using vexosim::FaultRule;
using vexosim::ParseFaultRule;

// The table pins down the defaults: rate is 1.0 unless given; first is 1 and count is -1 unless at
// or count is given; after=N starts at packet N+1; module=N is stored as index N-1, or -1 when
// absent; param holds bytes or ms. "unheard" parses to the same Mute kind as "mute", and "5%"
// parses to 0.05.
TEST(FaultRuleText, ParsesKindsTriggersAndParameters) {
    struct Case {
        const char* text;
        Fault fault;
        double rate;
        uint64_t first;
        int64_t count;
        int module;
        int param;
    };
    const Case cases[] = {
        {"drop:rate=0.05", Fault::Drop, 0.05, 1, -1, -1, 0},
        {"corrupt:rate=5%", Fault::CorruptChecksum, 0.05, 1, -1, -1, 0},
        {"short:at=120,bytes=3", Fault::Truncate, 1.0, 120, 1, -1, 3},
        {"error:at=7,count=4,module=2", Fault::StatusError, 1.0, 7, 4, 1, 0},
        {"garbage:rate=1,bytes=9", Fault::Garbage, 1.0, 1, -1, -1, 9},
        {"delay:rate=0.5,ms=250", Fault::Delay, 0.5, 1, -1, -1, 250},
        {"unheard:after=10,rate=0.1", Fault::Mute, 0.1, 11, -1, -1, 0},
        {"mute:after=500,module=3", Fault::Mute, 1.0, 501, -1, 2, 0},
        {"mute:after=0", Fault::Mute, 1.0, 1, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        auto rule = ParseFaultRule(c.text, &why);
        ASSERT_TRUE(rule) << why;
        EXPECT_EQ(rule->fault, c.fault);
        EXPECT_DOUBLE_EQ(rule->rate, c.rate);
        EXPECT_EQ(rule->first, c.first);
        EXPECT_EQ(rule->count, c.count);
        EXPECT_EQ(rule->module, c.module);
        EXPECT_EQ(rule->param, c.param);
    }
}

// The refusals cover rates outside (0, 1] or above 100%, at combined with after, repeated keys,
// empty or trailing items, trailing spaces, an upper-case kind, a module outside 1..255, ms on
// anything but delay, and bytes on delay; every refusal must also fill why.
TEST(FaultRuleText, RefusesMalformedRulesWithAReason) {
    for (const char* bad :
         {"", "drop", "drop:", "explode:rate=1", "drop:rate=0", "drop:rate=1.5", "drop:rate=120%",
          "drop:rate=nan", "drop:rate=0.1,", "drop:at=0", "drop:at=5,after=9", "drop:after=-1",
          "drop:rate=0.1,rate=0.2", "drop:count=0", "drop:rate=1,module=0", "drop:rate=1,module=256",
          "drop:rate=1,ms=5", "delay:rate=1,bytes=2", "delay:rate=1,ms=0", "short:rate=1,bytes=x",
          "drop:rate", "drop:rate=1,,at=3", "drop:at=3 ", "Drop:rate=1"}) {
        std::string why;
        EXPECT_FALSE(ParseFaultRule(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

// How many of `packets` packets (all heard by module 0) a plan's Drop rule strikes.
int Strikes(FaultPlan& plan, uint64_t packets, size_t module = 0) {
    int n = 0;
    // Packet numbers start at 1, matching the default first packet of a rule.
    for (uint64_t p = 1; p <= packets; ++p) n += plan.Strikes(Fault::Drop, p, module, nullptr);
    return n;
}

TEST(FaultPlan, RatesAreSeededAndNearTheirChance) {
    FaultRule rule;
    rule.rate = 0.1;
    std::vector<bool> first, again, other;
    // Seed 7 is run twice and seed 8 once; at rate 0.1 over 2000 packets about 200 hits are
    // expected, and 141..259 leaves room for chance.
    for (uint64_t seed : {7u, 7u, 8u}) {
        FaultPlan plan;
        plan.Seed(seed);
        plan.Add(rule);
        // Each run fills the first of first, again and other that is still empty.
        std::vector<bool>& out = first.empty() ? first : again.empty() ? again : other;
        for (uint64_t p = 1; p <= 2000; ++p) out.push_back(plan.Strikes(Fault::Drop, p, 0, nullptr));
    }
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    const auto hits = std::count(first.begin(), first.end(), true);
    EXPECT_GT(hits, 140);
    EXPECT_LT(hits, 260);
}

// In the text, module=2 becomes index 1. Calls for module 0, for packet 4 (before the window) and
// for another fault kind do not use up the count of 2, so the strikes land on packets 9 and 10 and
// packet 11 goes free. param is 0 because the rule names neither bytes nor ms.
TEST(FaultPlan, WindowsCountsModulesAndKinds) {
    FaultPlan plan;
    FaultRule at = *ParseFaultRule("drop:at=5,count=2,module=2");
    plan.Add(at);
    // Module 1 (index 0) is never struck; module 2 on the first two packets from 5 on.
    EXPECT_EQ(Strikes(plan, 100, 0), 0);
    EXPECT_FALSE(plan.Strikes(Fault::Drop, 4, 1, nullptr));
    EXPECT_FALSE(plan.Strikes(Fault::CorruptChecksum, 5, 1, nullptr));
    int param = -1;
    EXPECT_TRUE(plan.Strikes(Fault::Drop, 9, 1, &param));
    EXPECT_EQ(param, 0);
    EXPECT_TRUE(plan.Strikes(Fault::Drop, 10, 1, nullptr));
    EXPECT_FALSE(plan.Strikes(Fault::Drop, 11, 1, nullptr));

    FaultPlan after;
    after.Add(*ParseFaultRule("drop:after=10"));
    // after=10 strikes packets 11 through 30, which is 20 packets; Clear then removes the rule.
    EXPECT_EQ(Strikes(after, 30), 20);
    after.Clear();
    EXPECT_EQ(Strikes(after, 30), 0);
}

// A servo and an I/O module at addresses 1 and 2, faults by rule on the network.
class SimFaultRules : public SimTest {
protected:
    void SetUp() override {
        Boot({{ModTypeServo, 75}, {ModTypeIo, 1}});
        AddressChain(2);  // packets 1 and 2
    }
    uint64_t Packets() { return net->counters().packets; }
};

TEST_F(SimFaultRules, UnheardCommandIsNotActedOnAndIsLogged) {
    // at=4 with no count strikes only packet 4, so the DefineStatus sent there is neither answered
    // nor applied, and the same packet sent as packet 5 is. The log keeps the packet number and
    // the module index.
    net->AddFaultRule(*ParseFaultRule("unheard:at=4"));
    EXPECT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);               // packet 3
    EXPECT_TRUE(line->Silence(Packet(1, CmdDefineStatus, {0x01})).empty());    // packet 4
    EXPECT_EQ(net->Module(0).statItems, 0);
    EXPECT_EQ(line->Exchange(Packet(1, CmdDefineStatus, {0x01}), 6).size(), 6u);
    EXPECT_EQ(net->Module(0).statItems, 0x01);
    ASSERT_EQ(net->FaultLog().size(), 1u);
    EXPECT_EQ(net->FaultLog()[0].packet, 4u);
    EXPECT_EQ(net->FaultLog()[0].module, 0u);
    EXPECT_EQ(net->FaultLog()[0].fault, Fault::Mute);
    EXPECT_EQ(net->counters().faults, 1u);
}

TEST_F(SimFaultRules, ReplyFaultSkipsPacketsWithoutAnAnswer) {
    // From packet 3 on, the first reply of module 1: the group packet nobody answers is passed by.
    net->AddFaultRule(*ParseFaultRule("error:at=3,module=1"));
    line->Write(Packet(0x81, CmdNoOp));  // packet 3: heard by no one
    EXPECT_EQ(line->Exchange(Packet(2, CmdNoOp), 2).size(), 2u);
    // The spoiled reply carries status bit 0x02, and the next reply is clean because the rule has
    // no count and strikes once.
    Bytes spoiled = line->Exchange(Packet(1, CmdNoOp), 2);
    ASSERT_EQ(spoiled.size(), 2u);
    EXPECT_EQ(spoiled[0] & 0x02, 0x02);
    EXPECT_EQ(line->Exchange(Packet(1, CmdNoOp), 2)[0] & 0x02, 0);
    EXPECT_EQ(net->FaultLog().size(), 1u);
}

TEST_F(SimFaultRules, MuteAfterAPacketSilencesOneModuleForGood) {
    // after=3 starts at packet 4 and module=2 is index 1, so only address 2 falls silent while
    // address 1 keeps answering; each of the three silenced packets adds one fault.
    net->AddFaultRule(*ParseFaultRule("mute:after=3,module=2"));
    EXPECT_EQ(line->Exchange(Packet(2, CmdNoOp), 2).size(), 2u);  // packet 3
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(line->Silence(Packet(2, CmdNoOp)).empty());
        EXPECT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);
    }
    EXPECT_EQ(net->counters().faults, 3u);
    // Once the rules are cleared, module 2 answers again on the very next packet.
    net->ClearFaultRules();
    EXPECT_EQ(line->Exchange(Packet(2, CmdNoOp), 2).size(), 2u);
}

}  // namespace
}  // namespace simtest
