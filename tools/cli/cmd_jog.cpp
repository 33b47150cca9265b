// vexo jog: moves the axes by hand from a terminal, a step at a time or while a key is
// held, within the machine's travel once it is homed, with the position shown as it goes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/bring_up.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/kept_state.h"
#include "cli/motion_options.h"
#include "stream/run_settings.h"
#include "stream/servo_units.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct JogOptions {
    std::string machine;
    std::string port;
    int32_t baud = 0;
    double step = 1.0;    // mm; 0: continuous
    double feed = 600.0;  // mm/min
};

constexpr std::array<double, 4> kSteps{0.01, 0.1, 1.0, 10.0};
// Stop byte: amplifier on with a brake at the acceleration, or a stop at once.
constexpr uint8_t kJogBrake = kServoStopAmpOn | kServoStopBrake,
                  kJogStopNow = kServoStopAmpOn | kServoStopAtOnce;
// While a key is held the terminal repeats it; the move goes on this long past the last
// repeat (longer after the first press, before the repeats begin).
constexpr double kHeldFirst = 0.6, kHeldRepeat = 0.15;
// Seconds between two readings of the position, and two writes of the kept state.
constexpr double kShowEvery = 0.1, kKeepEvery = 1.0;
// Without a travel to go to (a machine not homed), a held key moves at most this far.
constexpr double kUnboundedHeld = 10.0;

// An axis as the jog drives it.
struct JogAxis {
    uint8_t addr = 0;
    double scale = 0.0;  // counts per mm, signed by the axis's direction
    double accel = 0.0;                           // mm/s^2
    std::optional<std::array<double, 2>> travel;  // machine mm, when homed
    int32_t target = 0;                           // counts the axis was last sent to
};

class Jog {
public:
    // The axes as they stand now; their travel bounds the moves on a homed machine.
    Jog(const JogOptions& o, const MotionOptions& options, const MotionConfig& config,
        KeptState& kept)
        : kept_(kept), step_(o.step), feed_(o.feed) {
        for (size_t i = 0; i < 3; ++i) {
            JogAxis& a = axes_[i];
            a.addr = config.run.axes[i];
            a.scale = config.run.scales[i];
            a.accel = config.run.axisAccel[i] > 0.0 ? config.run.axisAccel[i] : config.run.accel;
            if (kept.Homed()) a.travel = options.setup.axes[i].travel;
            if (a.addr != 0 && VexoReadStatus(a.addr, ServoItemPos) != 0)
                a.target = ServoGetPos(a.addr);
            begin_[i] = a.target;
        }
    }

    int Run(RunOperator& person) {
        std::printf(
            "Jog: arrows move X and Y, Page Up/Down Z; 1-4 step 0.01/0.1/1/10 mm, 0 "
            "moves while a key is held; [ and ] feed -/+ 10%%; q ends; Escape stops "
            "at once.\n");
        Show(true);
        double lastShow = Now(), lastKeep = Now();
        for (;;) {
            if (Interrupts() > 0) return End("interrupted", kExitInterrupted);
            const int key = person.PollKey();
            if (key == 'q' || key == 'Q') return End("ended", kExitOk);
            if (key == kKeyEscape) {
                StopAll(kJogStopNow);
                Say("stopped at once");
            } else if (key >= 0) {
                Key(key);
            } else {
                Sleep(0.01);
            }
            if (held_ >= 0 && Now() > heldUntil_) Release();
            if (Now() - lastShow >= kShowEvery) {
                lastShow = Now();
                if (!Show(false)) return End("an axis did not answer", kExitFailed);
            }
            if (Now() - lastKeep >= kKeepEvery) {
                lastKeep = Now();
                kept_.ReadAxes(Axes(), false);
                kept_.Save();
            }
        }
    }

private:
    void Key(int key) {
        if (key >= '1' && key <= '4') {
            step_ = kSteps[static_cast<size_t>(key - '1')];
            Say("step " + FormatFixed(step_, 2) + " mm");
        } else if (key == '0') {
            step_ = 0.0;
            Say("moves while a key is held");
        } else if (key == '[' || key == ']') {
            feed_ = std::clamp(feed_ * (key == ']' ? 1.1 : 1.0 / 1.1), 1.0, 1e5);
            Say("feed " + FormatFixed(feed_, 0) + " mm/min");
        } else if (key == kKeyRight || key == kKeyLeft) {
            Move(0, key == kKeyRight ? 1 : -1);
        } else if (key == kKeyUp || key == kKeyDown) {
            Move(1, key == kKeyUp ? 1 : -1);
        } else if (key == kKeyPageUp || key == kKeyPageDown) {
            Move(2, key == kKeyPageUp ? 1 : -1);
        }
    }

    // One press toward `dir` on axis i: a step from the last target, or (held) on toward
    // the end of the travel until the repeats stop.
    void Move(size_t i, int dir) {
        JogAxis& a = axes_[i];
        if (a.addr == 0) return;
        const bool held = step_ <= 0.0;
        if (held && held_ == static_cast<int>(i) && heldDir_ == dir) {
            heldUntil_ = Now() + kHeldRepeat;
            return;
        }
        if (held_ >= 0) Release();
        const double from = held ? Mm(a, ServoGetPos(a.addr)) : Mm(a, a.target);
        double to = from + dir * (held ? kUnboundedHeld : step_);
        if (a.travel) {
            if (held) to = dir > 0 ? (*a.travel)[1] : (*a.travel)[0];
            to = std::clamp(to, (*a.travel)[0], (*a.travel)[1]);
            if (std::fabs(to - from) < 1e-9) {
                Say(std::string(1, "XYZ"[i]) + " is at the end of its travel");
                return;
            }
        }
        a.target = Counts(a, to);
        if (!Send(a)) Say(AxisLabel(static_cast<int>(i), a.addr) + " did not answer");
        if (held) {
            held_ = static_cast<int>(i);
            heldDir_ = dir;
            heldUntil_ = Now() + kHeldFirst;
        }
    }

    // The held key was let go: the axis brakes where it is.
    void Release() {
        JogAxis& a = axes_[static_cast<size_t>(held_)];
        held_ = -1;
        ServoStopMotor(a.addr, kJogBrake);
        WaitForRest(a);
        a.target = ServoGetPos(a.addr);
    }

    void StopAll(uint8_t how) {
        held_ = -1;
        for (JogAxis& a : axes_)
            if (a.addr != 0) ServoStopMotor(a.addr, how);
        for (JogAxis& a : axes_)
            if (a.addr != 0) {
                WaitForRest(a);
                a.target = ServoGetPos(a.addr);
            }
    }

    bool Send(const JogAxis& a) {
        const double tick = ServoTickSeconds(a.addr);
        const int32_t speed = ServoSpeed(feed_ / 60.0, a.scale, tick);
        return ServoLoadTraj(a.addr, kTrajMoveNow, a.target, speed,
                             ServoAccel(a.accel, a.scale, tick), 0) != 0;
    }

    // Polls the servo until it reports its move done (bounded: a few seconds).
    void WaitForRest(const JogAxis& a) {
        for (int i = 0; i < 300; ++i) {
            if (VexoReadStatus(a.addr, ServoItemPos) != 0 && (VexoGetStat(a.addr) & 0x01) != 0)
                return;
            Sleep(0.01);
        }
    }

    // The position line, rewritten in place: "X 12.500 Y 4.000 Z -1.000 mm machine".
    bool Show(bool force) {
        std::string line;
        bool all = true;
        for (size_t i = 0; i < 3; ++i) {
            const JogAxis& a = axes_[i];
            if (a.addr == 0) continue;
            if (VexoReadStatus(a.addr, ServoItemPos) == 0) all = false;
            line += std::string(line.empty() ? "" : " ") + "XYZ"[i] + " " +
                    FormatFixed(Mm(a, ServoGetPos(a.addr)), 3);
        }
        line += kept_.Homed() ? " mm machine" : " mm from where the jog began";
        if (force || line != shown_) {
            std::printf("\r%s\033[K", line.c_str());
            std::fflush(stdout);
            shown_ = line;
        }
        return all;
    }

    void Say(const std::string& text) {
        std::printf("\r\033[K%s\n", text.c_str());
        Show(true);
    }

    int End(const std::string& why, int code) {
        StopAll(kJogBrake);
        Show(true);
        std::printf("\nJog %s.\n", why.c_str());
        kept_.ReadAxes(Axes(), true);
        kept_.Save();
        std::fputs(PositionLines(kept_.State(), Axes()).c_str(), stdout);
        std::fflush(stdout);
        return code;
    }

    // Machine mm of counts on a homed machine, else mm from where the jog began.
    double Mm(const JogAxis& a, int32_t counts) const {
        const size_t i = static_cast<size_t>(&a - axes_.data());
        const int32_t zero = kept_.Homed() ? kept_.State().zeroCounts[i] : begin_[i];
        return CountsToMachine(counts, zero, a.scale);
    }
    int32_t Counts(const JogAxis& a, double mm) const {
        const size_t i = static_cast<size_t>(&a - axes_.data());
        const int32_t zero = kept_.Homed() ? kept_.State().zeroCounts[i] : begin_[i];
        return MachineToCounts(mm, zero, a.scale);
    }
    RunConfig Axes() const {
        RunConfig run;
        for (size_t i = 0; i < 3; ++i) {
            run.axes[i] = axes_[i].addr;
            run.scales[i] = axes_[i].scale;
        }
        return run;
    }
    double Now() { return SystemClock().Now(); }
    void Sleep(double s) { SystemClock().Sleep(s); }

    KeptState& kept_;
    std::array<JogAxis, 3> axes_{};
    std::array<int32_t, 3> begin_{};
    double step_, feed_;
    int held_ = -1, heldDir_ = 0;
    double heldUntil_ = 0.0;
    std::string shown_;
};

int RunJog(const JogOptions& o) {
    if (!IsTerminal(stdin)) return Fail(kExitUsage, "vexo jog takes its keys from a terminal");
    MachineAlone m;
    std::string reason;
    if (!m.Load(o.machine, reason)) return Fail(kExitUsage, reason);
    std::string port;
    if (auto exit = OpenMachinePort(o.port, o.baud, m.options, port)) return *exit;
    OutputsOffAfterUnfinishedJob(m.kept, m.config.outputs);
    if (auto moved = m.kept.CheckAxes(m.config.run)) {
        ReleasePort();
        return Fail(kExitUsage, *moved + ". Nothing was moved.");
    }
    if (auto exit = BringUpAxes(m.config)) {
        ReleasePort();
        return *exit;
    }
    CountInterrupts();
    TerminalKeys keys;
    Jog jog(o, m.options, m.config, m.kept);
    if (!m.kept.Homed())
        std::printf(
            "The machine is not homed: the travel is not known, and positions are "
            "counted from where the jog began.\n");
    const int code = jog.Run(TerminalOperator());
    ReleasePort();
    return code;
}

}  // namespace

void AddJogCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<JogOptions>();
    CLI::App* cmd = app.add_subcommand("jog", "Move the axes by hand from a terminal");
    cmd->footer(
        "Arrow keys move X (left, right) and Y (up, down), Page Up and Page Down move Z. Each\n"
        "press moves one step (keys 1-4: 0.01, 0.1, 1, 10 mm); with key 0 an axis moves while\n"
        "its key is held and brakes when it is let go. [ and ] change the feed by 10%.\n"
        "On a homed machine the axes stay within their travel and positions are machine\n"
        "coordinates. q (or Ctrl-C) brakes and ends, Escape stops every axis at once. Where the\n"
        "axes end is kept for the next command.");
    cmd->add_option("--machine", o->machine, "Machine file of the machine")->required();
    cmd->add_option("--port", o->port,
                    "Serial device of the network (default: the machine file's)");
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default: the machine file's)")
        ->check(NetworkRateValidator());
    cmd->add_option("--step", o->step, "mm per press; 0: move while the key is held")
        ->check(CLI::Range(0.0, 100.0))
        ->capture_default_str();
    cmd->add_option("--feed", o->feed, "mm/min")
        ->check(CLI::Range(1.0, 1e5))
        ->capture_default_str();
    cmd->callback([o, &action] { action = [o] { return RunJog(*o); }; });
}

}  // namespace vexo::tool
