// Fault soak: random faults on a simulated network of three servos, a stepper and an I/O
// module, across start-ups, single commands of every module kind and paths streamed to the
// three servos, for a bounded time. Every call is checked against what the line did to it
// (the simulator logs each fault it injected):
//   - a call returns within the line's time-outs and pauses;
//   - a command whose packet or reply was spoiled returns 0 (one that was not returns 1, or
//     is counted when it fails all the same), and the failure count runs 0..4, after which
//     nothing is sent;
//   - once the faults stop, a restore finds every module and every module answers;
//   - a path either ends with every axis on its end point, or it is stopped and the reason
//     reported; no axis ends away from where its stream put it without that report.
// Paths run under the host's procedure for a failed exchange mid-path (RunPath below): go on
// after a failed no-operation or path-mode start; after a failed point command, hold the path
// (feedrate 0), let the axes take every point they hold, and compare where each stands with
// the last point of its stream; resume when they agree, stop and report when they do not.
//
// usage: fault_soak [--seconds S] [--seed N] [--verbose]; exit status 0 when every check held.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fault_rule.h"
#include "vexolib.h"
#include "vexosim.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexosim::Fault;
using vexosim::FaultRule;

constexpr int kBaud = 57600;
constexpr uint8_t kGroup = 0x81;
constexpr float kScale = 100.0f;  // counts per unit on every axis
constexpr int kAxes = 3;
// The longest a single exchange may take: the read time-out for the longest reply of these
// commands (2 ms a byte plus 50 ms), 30 one-byte writes and a 100 ms pause, with room for a
// loaded machine.
constexpr double kExchangeBoundMs = 1000.0;

const std::vector<vexosim::ModuleSpec> kChain = {{ModTypeServo, 75}, {ModTypeServo, 75},
                                                 {ModTypeServo, 75}, {ModTypeStep, 1},
                                                 {ModTypeIo, 1}};

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Figures {
    int rounds = 0;
    int startups = 0, startupsFull = 0, startupsShort = 0, startupsMisread = 0;
    int commands = 0, commandsFailed = 0, layoutFailures = 0, refusals = 0, linesGivenUp = 0;
    int startupsRateMissed = 0, unexplainedFailures = 0;
    int restores = 0;
    int paths = 0, pathsCompleted = 0, pathsStoppedMissed = 0, pathsStoppedLine = 0,
        pathsStoppedStalled = 0;
    int pathNoOpFailures = 0, pathPointFailures = 0, wentOn = 0, holds = 0, resumed = 0;
    int lostCommands = 0, lostReplies = 0;  // at point-command failures, from the fault log
    uint64_t faults = 0, exchanges = 0;
    std::vector<std::string> violations;
};

Figures figures;
bool verbose = false;

void Violation(const std::string& what) {
    if (figures.violations.size() < 50) figures.violations.push_back(what);
    std::fprintf(stderr, "fault_soak: VIOLATION: %s\n", what.c_str());
}

// Random fault rules over every module: 1 to 3 kinds at 1% to 5% each.
std::vector<FaultRule> RandomRules(std::mt19937_64& rng, bool withUnheard) {
    static const char* const kKinds[] = {"drop",    "corrupt", "short:bytes=1", "error",
                                         "garbage", "delay:ms=20", "delay:ms=150", "unheard"};
    const int n = 1 + static_cast<int>(rng() % 3);
    std::vector<FaultRule> rules;
    for (int i = 0; i < n; ++i) {
        std::string kind = kKinds[rng() % (withUnheard ? 8 : 7)];
        const double rate = 0.01 + 0.04 * std::uniform_real_distribution<double>(0, 1)(rng);
        const std::string ruleText = kind + (kind.find(':') == std::string::npos ? ":" : ",") +
                                    "rate=" + std::to_string(rate);
        std::string why;
        auto rule = vexosim::ParseFaultRule(ruleText, &why);
        if (!rule) {
            Violation("soak's own fault rule refused: " + ruleText + ": " + why);
            continue;
        }
        rules.push_back(*rule);
    }
    return rules;
}

// A network for one round: the simulator, and the faults it is told to inject.
class Round {
public:
    explicit Round(uint64_t seed) : sim_(kChain), rng_(seed) {
        ok_ = sim_.Start();
        sim_.SeedFaults(seed);
    }
    ~Round() {
        sim_.ClearFaultRules();
        VexoShutdown();
        figures.faults += sim_.counters().faults;
        figures.exchanges += sim_.counters().packets;
    }
    bool ok() const { return ok_; }
    const char* path() const { return sim_.SlavePath().c_str(); }
    vexosim::SimNetwork& sim() { return sim_; }
    std::mt19937_64& rng() { return rng_; }
    void FaultsOn(bool withUnheard) {
        sim_.ClearFaultRules();
        for (const FaultRule& r : RandomRules(rng_, withUnheard)) sim_.AddFaultRule(r);
    }
    void FaultsOff() { sim_.ClearFaultRules(); }
    uint64_t Packets() { return sim_.counters().packets; }

    // Faults off, and a pause for any late reply still on its way to pass.
    void Quiet() {
        sim_.ClearFaultRules();
        usleep(300000);
    }

    // Whether packet number `packet` reached module `index` spoiled: not heard (*unheard),
    // or its reply lost, cut, corrupted, flagged or later than any reply's time-out.
    bool Spoiled(uint64_t packet, size_t index, bool* unheard = nullptr) {
        bool spoiled = false;
        for (const vexosim::FaultEvent& e : sim_.FaultLog()) {
            if (e.packet != packet || e.module != index) continue;
            if (e.fault == Fault::Delay && e.param < 100) continue;
            if (e.fault == Fault::Mute && unheard) *unheard = true;
            spoiled = true;
        }
        return spoiled;
    }

private:
    vexosim::SimNetwork sim_;
    std::mt19937_64 rng_;
    bool ok_ = false;
};

bool TableIsRight() {
    for (size_t i = 0; i < kChain.size(); ++i)
        if (VexoGetModType(static_cast<uint8_t>(i + 1)) != kChain[i].type ||
            VexoGetModVer(static_cast<uint8_t>(i + 1)) != kChain[i].version)
            return false;
    return true;
}

// With the faults off, a restore must find every module, and every module must answer.
bool ExpectRestore(Round& r, const char* when) {
    r.Quiet();
    ++figures.restores;
    const int n = VexoRestoreNetwork(r.path(), kBaud);
    bool ok = n == static_cast<int>(kChain.size()) && TableIsRight() && GetSioError() == 0;
    std::string state = TableIsRight() ? "" : " (table wrong:";
    if (!TableIsRight()) {
        for (uint8_t a = 1; a <= kChain.size(); ++a)
            state += " " + std::to_string(VexoGetModType(a)) + "/" + std::to_string(VexoGetModVer(a));
        state += ")";
    }
    for (uint8_t a = 1; ok && a <= kChain.size(); ++a)
        if (VexoNoOp(a) != 1) {
            ok = false;
            state += " (no-op to " + std::to_string(a) + " failed)";
        }
    if (!ok) {
        for (size_t i = 0; i < kChain.size(); ++i) {
            const vexosim::ModuleState m = r.sim().Module(i);
            state += " [" + std::to_string(m.address) + "@" + std::to_string(m.baud) + "]";
        }
        Violation(std::string("restore ") + when + " found " + std::to_string(n) +
                  " modules; modules at" + state);
    }
    return ok;
}

// One command: a single exchange with the module at addr, checked against the fault log.
void CheckedCommand(Round& r, uint8_t addr, const char* name, const std::function<int()>& call) {
    const int before = GetSioError();
    const uint64_t p0 = r.Packets();
    const auto t0 = Clock::now();
    const int result = call();
    const double ms = MsSince(t0);
    const uint64_t p1 = r.Packets();
    ++figures.commands;
    const std::string what = std::string(name) + " to " + std::to_string(addr);
    if (ms > kExchangeBoundMs) Violation(what + " took " + std::to_string(ms) + " ms");
    if (before > 3) {
        ++figures.refusals;
        if (result != 0 || p1 != p0) Violation(what + " went out after four failures");
        return;
    }
    if (p1 != p0 + 1) {
        Violation(what + ": " + std::to_string(p1 - p0) + " packets instead of one");
        return;
    }
    // An earlier fault can leave the module answering in another layout than the library
    // expects (an item set it did not hear): its replies then fail until the set is defined
    // again or the network restored.
    const bool layout = r.sim().Module(addr - 1u).statItems != VexoGetStatItems(addr);
    const bool spoiled = r.Spoiled(p1, addr - 1u) || layout;
    if (layout && result == 0) ++figures.layoutFailures;
    if (spoiled && result != 0) Violation(what + ": success reported on a spoiled exchange");
    // A reply later than its time-out on a loaded machine fails without a fault; it is
    // counted, not held against the library. The other way round is the rule that matters.
    if (!spoiled && result == 0) ++figures.unexplainedFailures;
    if (result == 0) {
        ++figures.commandsFailed;
        if (GetSioError() != before + 1) Violation(what + ": failure count not raised by one");
    } else if (GetSioError() != 0) {
        Violation(what + ": failure count not cleared by a success");
    }
}

void RunCommands(Round& r, int n) {
    auto& rng = r.rng();
    for (int i = 0; i < n; ++i) {
        const auto addr = static_cast<uint8_t>(1 + rng() % kChain.size());
        const int which = static_cast<int>(rng() % 4);
        const auto v = static_cast<int32_t>(rng() % 4000) - 2000;
        if (GetSioError() > 3) {
            // The line is given up: the next command must be refused; then the host restores.
            CheckedCommand(r, addr, "no-op", [&] { return VexoNoOp(addr); });
            ++figures.linesGivenUp;
            if (!ExpectRestore(r, "after four failures")) return;
            r.FaultsOn(true);
            continue;
        }
        switch (VexoGetModType(addr)) {
            case ModTypeServo:
                switch (which) {
                    case 0: CheckedCommand(r, addr, "no-op", [&] { return VexoNoOp(addr); }); break;
                    case 1: CheckedCommand(r, addr, "servo trajectory", [&] {
                                return ServoLoadTraj(addr, 0x97, v, 200000, 2000, 0);
                            }); break;
                    case 2: CheckedCommand(r, addr, "servo stop", [&] { return ServoStopMotor(addr, 0x01); }); break;
                    default: CheckedCommand(r, addr, "servo status items", [&] {
                                 return VexoDefineStatus(addr, (v & 1) ? 0xC9 : 0x01);
                             }); break;
                }
                break;
            case ModTypeStep:
                switch (which) {
                    case 0: CheckedCommand(r, addr, "stepper settings", [&] {
                                return StepSetParam(addr, 0x0B, 1, 100, 50, 0, 255);
                            }); break;
                    case 1: CheckedCommand(r, addr, "stepper move", [&] {
                                return StepLoadTraj(addr, 0x81, v, 50, 10, 0);
                            }); break;
                    case 2: CheckedCommand(r, addr, "stepper stop", [&] { return StepStopMotor(addr, 0x08); }); break;
                    default: CheckedCommand(r, addr, "stepper status", [&] { return VexoReadStatus(addr, 0x3F); }); break;
                }
                break;
            case ModTypeIo:
                switch (which) {
                    case 0: CheckedCommand(r, addr, "I/O outputs", [&] { return IoSetOutputs(addr, static_cast<uint16_t>(v & 0x0F)); }); break;
                    case 1: CheckedCommand(r, addr, "I/O direction", [&] { return IoBitDirIn(addr, 8); }); break;
                    case 2: CheckedCommand(r, addr, "I/O PWM", [&] { return IoSetPWMVal(addr, 10, 20); }); break;
                    default: CheckedCommand(r, addr, "I/O status", [&] { return VexoReadStatus(addr, 0x0F); }); break;
                }
                break;
            default: Violation("no module type at address " + std::to_string(addr)); return;
        }
    }
}

// ---- Paths ------------------------------------------------------------------------------

enum class Outcome { Completed, Missed, LineLost, Stalled };

bool LineLost() { return GetSioError() > 3; }

// Pings every axis until each has taken every point it holds and left path mode; an axis
// holding points outside path mode is started again. False when that does not happen within
// a few seconds or the line is lost.
bool Drain() {
    const auto t0 = Clock::now();
    while (MsSince(t0) < 5000) {
        if (LineLost()) return false;
        bool still = false;
        for (uint8_t a = 1; a <= kAxes; ++a) {
            if (VexoNoOp(a) == 0) {
                still = true;
                continue;
            }
            if (ServoGetNPoints(a) > 0) {
                still = true;
                if ((ServoGetAux(a) & 0x40) == 0) ServoStartPathMode(a);
            } else if (ServoGetAux(a) & 0x40) {
                still = true;
            }
        }
        if (!still) return true;
        usleep(20000);
    }
    return false;
}

// At rest, each axis must stand on the last point of its stream; the first that does not is
// reported.
bool OnStream(std::string& report) {
    for (uint8_t a = 1; a <= kAxes; ++a) {
        const int64_t at = int64_t{ServoGetPos(a)} + ServoGetPError(a);
        const int64_t off = at - ServoGetPathPos(a);
        if (off != 0) {
            report = "axis " + std::to_string(a) + " stands " + std::to_string(off) +
                     " counts from the last point it was sent";
            return false;
        }
    }
    return true;
}

// The axes' point counts are refreshed by every ping; they take points in step, so counts
// that differ by more than one point mean an axis missed a batch or was not started.
bool OutOfStep() {
    const int x = ServoGetNPoints(1);
    for (uint8_t a = 2; a <= kAxes; ++a)
        if (std::abs(ServoGetNPoints(a) - x) > 1) return true;
    return false;
}

// Each axis's stream must end on the path's end point: where the axis stood when the path
// was set up, plus the path's travel in counts (one count of rounding either way).
bool StreamEndsOnPath(const int64_t (&want)[kAxes], std::string& report) {
    for (uint8_t a = 1; a <= kAxes; ++a) {
        const int64_t off = int64_t{ServoGetPathPos(a)} - want[a - 1];
        if (std::llabs(off) > 1) {
            report = "the stream of axis " + std::to_string(a) + " ended " + std::to_string(off) +
                     " counts from the path's end point";
            return false;
        }
    }
    return true;
}

struct PathResult {
    Outcome outcome;
    std::string report;
};

// The host's procedure for a path on a line that may fail (see the file comment).
PathResult RunPath(Round& r, float feed, const int64_t (&endCounts)[kAxes],
                   Clock::time_point deadline) {
    std::string report;
    auto hold = [&]() -> int {  // 0 resume, 1 path ended during the hold, -1 stop
        ++figures.holds;
        SetFeedrate(0.0f);
        int ended = 0;
        while (Clock::now() < deadline) {
            const int32_t res = AddPathPoints();
            if (LineLost()) return -1;
            if (res == -1) {
                ended = 1;
                break;
            }
            if (res >= 0 && PathGetVelocity() == 0) break;
            usleep(5000);
        }
        if (!Drain()) return -1;
        if (!OnStream(report)) return -1;
        SetFeedrate(feed);
        if (!ended) ++figures.resumed;
        return ended;
    };
    while (true) {
        if (Clock::now() > deadline) return {Outcome::Stalled, "the path did not end in time"};
        const uint64_t p0 = r.Packets();
        const int32_t res = AddPathPoints();
        const uint64_t p1 = r.Packets();
        if (res == -1) break;
        if (LineLost()) return {Outcome::LineLost, "the line failed four times in a row"};
        if (res == -2) {
            ++figures.pathNoOpFailures;
            continue;
        }
        if (res == -3 || (res >= 0 && OutOfStep())) {
            if (res == -3) {
                ++figures.pathPointFailures;
                // What the line did to the point commands of this call (from the fault log).
                const std::vector<vexosim::PacketRecord> sent = r.sim().Packets();
                for (uint64_t p = p0 + 1; p <= p1 && p <= sent.size(); ++p) {
                    const std::vector<uint8_t>& b = sent[p - 1].bytes;
                    if (b.size() < 3 || b[1] < 1 || b[1] > kAxes || b[2] == 13 ||
                        (b[2] & 0x0F) != 13)
                        continue;  // not a batch of points to an axis
                    bool unheard = false;
                    if (r.Spoiled(p, b[1] - 1u, &unheard))
                        (unheard ? figures.lostCommands : figures.lostReplies) += 1;
                }
            }
            // Fresh counts from every axis: in step, the batch reached them all (a lost reply)
            // and the path goes on; out of step, an axis missed it or was not started.
            bool fresh = true;
            for (uint8_t a = 1; a <= kAxes; ++a) fresh = VexoNoOp(a) != 0 && fresh;
            if (LineLost()) return {Outcome::LineLost, "the line failed four times in a row"};
            if (fresh && !OutOfStep()) {
                ++figures.wentOn;
                continue;
            }
            const int h = hold();
            if (h < 0) {
                if (LineLost()) return {Outcome::LineLost, "the line failed four times in a row"};
                if (report.empty()) return {Outcome::Stalled, "the axes did not come to rest"};
                return {Outcome::Missed, report};
            }
            if (h == 1) break;
            continue;
        }
        usleep(5000);
    }
    if (!Drain()) {
        if (LineLost()) return {Outcome::LineLost, "the line failed four times in a row"};
        return {Outcome::Stalled, "the axes did not come to rest"};
    }
    if (!OnStream(report) || !StreamEndsOnPath(endCounts, report)) return {Outcome::Missed, report};
    return {Outcome::Completed, ""};
}

void RunPaths(Round& r, int n) {
    auto& rng = r.rng();
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int i = 0; i < n; ++i) {
        r.FaultsOff();
        auto setUp = [] {
            return SetPathParams(60, 40, 1, 2, 3, kGroup, kScale, kScale, kScale, 400.0f, 400.0f);
        };
        // Without faults the set-up works, once the network is restored if a reply came too
        // late for its time-out.
        if (setUp() != 0 && (!ExpectRestore(r, "before a path") || setUp() != 0)) {
            Violation("path set-up failed without faults");
            return;
        }
        const float feed = static_cast<float>(uni(30, 60));
        SetFeedrate(feed);
        SetTangentTolerance(180.0f);
        ClearSegList(0, 0, 0);
        float end[3] = {0, 0, 0};
        const int lines = 2 + static_cast<int>(rng() % 3);
        for (int k = 0; k < lines; ++k) {
            for (float& c : end) c = static_cast<float>(uni(-12, 12));
            AddLineSeg(end[0], end[1], end[2]);
        }
        // The host's end point in counts: the set-up read every axis's position.
        int64_t endCounts[kAxes];
        for (uint8_t a = 1; a <= kAxes; ++a)
            endCounts[a - 1] = int64_t{ServoGetPos(a)} + ServoGetPError(a) +
                               std::llround(double{end[a - 1]} * kScale);
        int32_t anchor[kAxes];
        for (size_t a = 0; a < kAxes; ++a) anchor[a] = r.sim().Module(a).servo.pos;
        const auto deadline = Clock::now() + std::chrono::milliseconds(3 * PathTime() + 15000);

        ++figures.paths;
        r.FaultsOn(true);
        const PathResult result = RunPath(r, feed, endCounts, deadline);
        if (verbose && result.outcome != Outcome::Completed)
            std::printf("  path %d stopped: %s\n", figures.paths, result.report.c_str());
        r.FaultsOff();

        switch (result.outcome) {
            case Outcome::Completed: {
                ++figures.pathsCompleted;
                // Every axis on the path's end point, counted from where it stood at the start.
                for (size_t a = 0; a < kAxes; ++a) {
                    const int64_t want = anchor[a] + std::llround(double{end[a]} * kScale);
                    const int64_t at = r.sim().Module(a).servo.pos;
                    if (std::llabs(at - want) > 1)
                        Violation("path completed with axis " + std::to_string(a + 1) + " at " +
                                  std::to_string(at) + ", end point " + std::to_string(want));
                }
                break;
            }
            case Outcome::Missed: ++figures.pathsStoppedMissed; break;
            case Outcome::LineLost: ++figures.pathsStoppedLine; break;
            case Outcome::Stalled: ++figures.pathsStoppedStalled; break;
        }
        if (result.outcome != Outcome::Completed) {
            if (result.report.empty()) Violation("a path stopped without a reason");
            // A stopped path: the axes take what they hold and stand; the host restores.
            for (int w = 0; w < 300; ++w) {
                bool running = false;
                for (size_t a = 0; a < kAxes; ++a) running |= r.sim().Module(a).servo.pathRunning;
                if (!running) break;
                usleep(10000);
            }
            if (!ExpectRestore(r, "after a stopped path")) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    uint64_t seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: fault_soak [--seconds S] [--seed N] [--verbose]\n");
            return 2;
        }
    }
    std::printf("fault soak: seed %llu, %.0f s\n", static_cast<unsigned long long>(seed), seconds);
    std::fflush(stdout);
    std::mt19937_64 rounds(seed);
    const auto t0 = Clock::now();
    while (MsSince(t0) < seconds * 1000) {
        ++figures.rounds;
        Round r(rounds());
        if (!r.ok()) {
            Violation("no pseudo-terminal for the simulator");
            break;
        }
        // Start-up with faults: a count of 0 to 5 modules, within its pauses and time-outs.
        r.FaultsOn(true);
        const auto ts = Clock::now();
        const int found = VexoInit(r.path(), kBaud);
        r.FaultsOff();
        ++figures.startups;
        if (MsSince(ts) > 20000) Violation("start-up took " + std::to_string(MsSince(ts)) + " ms");
        if (found < 0 || found > static_cast<int>(kChain.size()))
            Violation("start-up found " + std::to_string(found) + " modules");
        if (found != static_cast<int>(kChain.size())) {
            ++figures.startupsShort;
            continue;  // modules left at other rates or addresses: the next round starts afresh
        }
        if (!TableIsRight()) {
            ++figures.startupsMisread;
            continue;
        }
        // A module that did not hear the final rate change is still at the addressing rate;
        // the start-up cannot see it (no reply is read to a rate change).
        bool answering = true;
        for (uint8_t a = 1; a <= kChain.size(); ++a) answering = VexoNoOp(a) == 1 && answering;
        if (!answering) {
            ++figures.startupsRateMissed;
            continue;
        }
        ++figures.startupsFull;

        r.FaultsOn(true);
        RunCommands(r, 40);
        if (!ExpectRestore(r, "after the commands")) continue;
        RunPaths(r, 2);
    }
    const double took = MsSince(t0) / 1000;

    const Figures& f = figures;
    std::printf("fault soak: %.1f s, %d rounds, %llu faults injected in %llu packets\n", took,
                f.rounds, static_cast<unsigned long long>(f.faults),
                static_cast<unsigned long long>(f.exchanges));
    std::printf("  start-ups %d: %d found every module, %d ended short, %d took a spoiled "
                "identification, %d reported every module but left one at the old rate\n",
                f.startups, f.startupsFull, f.startupsShort, f.startupsMisread,
                f.startupsRateMissed);
    std::printf("  commands %d: %d exchanges failed (%d of them on an item set the module had "
                "not heard, %d without a fault), %d refused after four failures, %d lines "
                "given up\n",
                f.commands, f.commandsFailed, f.layoutFailures, f.unexplainedFailures,
                f.refusals, f.linesGivenUp);
    std::printf("  restores %d with the faults stopped\n", f.restores);
    std::printf("  paths %d: %d completed on their end points, %d stopped on missed points, "
                "%d stopped on a lost line, %d stopped as stalled\n",
                f.paths, f.pathsCompleted, f.pathsStoppedMissed, f.pathsStoppedLine,
                f.pathsStoppedStalled);
    std::printf("  mid-path failures: %d no-op or start (went on), %d point commands (%d lost "
                "commands, %d lost replies), %d in step (went on); %d holds, %d resumed\n",
                f.pathNoOpFailures, f.pathPointFailures, f.lostCommands, f.lostReplies, f.wentOn,
                f.holds, f.resumed);
    std::printf("  violations %zu\n", f.violations.size());
    return f.violations.empty() ? 0 : 1;
}
