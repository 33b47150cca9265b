// The run's core: the loop of named states that streams the prepared path through the
// look-ahead generator.
//
// The whole program is one generator path: LookClear at its start, its elements and the
// rests of its actions queued as the generator's queue takes them, LookStream every few
// milliseconds. Dwells are rests the generator streams itself; other actions wait at a
// hold: when LookHolding names it, the axes stand at rest on the path, the actions are done
// and LookRelease lets the path go on, without leaving path mode. When everything is sent,
// the loop polls the axes until their buffers are empty and path mode has ended, then
// checks that each axis stands on the counts LookEndCounts gives for the path's end.
#include "stream/run_core.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include <algorithm>

#include "stream/fault_recovery.h"
#include "stream/look_feed.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

constexpr const char* kAxisNames = "XYZ";
// How often progress is reported while the path runs, host seconds.
constexpr double kProgressEvery = 0.2;
// Longest the braking after Ctrl-C may take, machine seconds.
constexpr double kHoldLimit = 30.0;
// Longest sleep between two calls of the stream, machine seconds: well within the points
// the X servo keeps.
constexpr double kStreamEvery = 0.02;
// Machine seconds allowed beyond the buffered points for the axes to come to rest.
constexpr double kRestSlack = 2.0;
// Tries of one exchange at a stop before the path is given up: fewer than the four failures
// in a row after which the library refuses to send.
constexpr int kExchangeTries = 3;
// LookStream's answer when an axis fell out of step with the others.
constexpr int32_t kOutOfStep = -4;
// Stop byte: amplifier kept on, stop at once, and the point count kept in the replies.
constexpr uint8_t kStopAmpOn = 0x01, kStopAtOnce = 0x04, kStopPathCount = 0x20;
// Status byte: an axis's limit switches.
constexpr uint8_t kStatusLimit1 = 0x20, kStatusLimit2 = 0x40;
// The feed override's range, percent of the file's feedrates.
constexpr double kOverrideLow = 1.0, kOverrideHigh = 200.0;

std::string Fixed(double v, int decimals) { return FormatFixed(v, decimals); }

}  // namespace

const char* RunStateName(RunState state) {
    switch (state) {
        case RunState::Run: return "run";
        case RunState::Hold: return "hold";
        case RunState::Rest: return "rest";
        case RunState::Dwell: return "dwell";
        case RunState::Pause: return "pause";
        case RunState::Abandon: return "abandon";
    }
    return "?";
}

// ---- The loop ------------------------------------------------------------------------------

namespace {

class Core {
public:
    Core(const PathInput& path, const CoreSettings& settings, RunHooks& hooks)
        : path_(path),
          s_(settings),
          hooks_(hooks),
          tick_(PathTickSeconds(settings.run.rate)),
          scale_(settings.timeScale >= 1.0 && std::isfinite(settings.timeScale)
                     ? settings.timeScale
                     : 1.0),
          override_(settings.run.feedOverride),
          interruptBase_(0) {}

    // The job; an internal error (out of memory, a fault of this program) ends it as a
    // failure does: the axes stopped where they are, the outputs off.
    CoreResult Run() {
        try {
            return Job();
        } catch (const std::exception& e) {
            Abandon(CoreStatus::Failed, std::string("internal error: ") + e.what(),
                    feeder_ ? feeder_->LineOf(executing_) : 0);
            return result_;
        }
    }

private:
    CoreResult Job() {
        // Full speed, whatever a job before this one in the process left the override at.
        LookSetOverride(100.0);
        if (!Axes() || !LimitsClear() || !SetUpGenerator() || !Estimate() || !SetUpOutputs())
            return result_;
        feeder_.emplace(path_.walk(), path_.start);
        feeder_->Begin();
        if (feeder_->Empty()) {
            // Actions without motion: done one after the other.
            for (const Action& a : feeder_->TakeActions())
                if (!DoAction(a)) return result_;
            if (!Refused()) return result_;
            OutputsOff();
            result_.status = CoreStatus::Completed;
            result_.endReached = true;
            return result_;
        }
        Stream();
        result_.elements = feeder_->Elements();
        result_.stops = feeder_->Stops();
        return result_;
    }

    // ---- Outcomes
    bool Fail(CoreStatus status, std::string message, int line = 0) {
        ended_ = true;
        result_.status = status;
        result_.message = std::move(message);
        result_.line = line;
        return false;
    }

    // Ends a run that cannot go on: each axis stopped where it is (not reset: it keeps its
    // position and holds there), outputs off, and where the axes stand read.
    bool Abandon(CoreStatus status, std::string message, int line) {
        State(RunState::Abandon, line);
        StopAxes();
        OutputsOff();
        ReadStanding();
        return Fail(status, std::move(message), line);
    }

    // Every axis stopped at once where it is, its amplifier left on so that it holds there,
    // and its point count kept in its replies.
    void StopAxes() {
        for (int k = 0; k < n_; ++k) {
            const uint8_t stop =
                (ServoGetStopCtrl(axes_[k]) & kStopPathCount) | kStopAmpOn | kStopAtOnce;
            Exchange([&] { return ServoStopMotor(axes_[k], stop); });
        }
    }

    // Each present axis's counts, and the file coordinate they stand for: the generator
    // turns coordinates into counts from where the path's start lay on each axis.
    void ReadStanding() {
        int32_t end[3] = {0, 0, 0};
        const bool known = feeder_ && LookEndCounts(&end[0], &end[1], &end[2]) == 0;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            AxisStand& a = result_.standing[static_cast<size_t>(i)];
            a.present = true;
            a.read = Exchange([&] { return VexoReadStatus(axes_[k], ServoItemPos); });
            if (!a.read) continue;
            a.counts = ServoGetPos(axes_[k]);
            const double scale = static_cast<float>(s_.run.scales[static_cast<size_t>(i)]);
            if (!known || scale == 0.0) {
                a.mm = Coord(feeder_ ? feeder_->Start() : path_.start, i);
                continue;
            }
            const double start = Coord(feeder_->Start(), i), last = Coord(feeder_->End(), i);
            const double anchor = end[i] - std::llround((last - start) * scale);
            a.mm = start + (a.counts - anchor) / scale;
            a.frame = frame_;
        }
    }

    void State(RunState state, int line) {
        if (hooks_.observer) hooks_.observer->OnState(state, line);
    }

    int Interrupts() const { return hooks_.interrupts ? hooks_.interrupts() : 0; }
    // Stops asked since the job last went on: Ctrl-C presses, and Space as one.
    int Asked() const { return Interrupts() - interruptBase_ + (keyHold_ ? 1 : 0); }

    // The keys pressed while the path runs: Space holds, + and - change the override.
    void Keys() {
        if (!hooks_.person) return;
        for (int key; (key = hooks_.person->PollKey()) >= 0;) {
            if (key == kKeyHold) keyHold_ = true;
            if (key == kKeyFaster || key == kKeySlower)
                SetOverride(override_ + (key == kKeyFaster ? kOverrideStep : -kOverrideStep));
        }
    }

    // The feed override, percent of the file's feedrates; the preparation already ran the
    // path at the option's share, so the generator is given the ratio to it.
    void SetOverride(double percent) {
        const double was = override_;
        override_ = std::clamp(percent, kOverrideLow, kOverrideHigh);
        if (override_ == was) return;
        // While the path brakes for a hold the new override waits for the job to go on.
        if (!braking_) LookSetOverride(100.0 * override_ / s_.run.feedOverride);
        if (hooks_.observer) hooks_.observer->OnOverride(override_);
    }

    // Waits machine seconds; false when interrupted.
    bool WaitMachine(double seconds) {
        const double until = hooks_.clock->Now() + seconds / scale_;
        for (;;) {
            if (Asked() > 0) return false;
            const double left = until - hooks_.clock->Now();
            if (left <= 0.0) return true;
            hooks_.clock->Sleep(std::min(left, 0.05));
        }
    }

    // One exchange with the axes at rest, tried again when its reply was lost: a reply
    // spoiled on the line is no reason to abandon a path (a command the module acts on twice
    // here does nothing more: reads and pings).
    static bool Exchange(const std::function<int()>& send) {
        for (int attempt = 0; attempt < kExchangeTries; ++attempt)
            if (send() != 0) return true;
        return false;
    }

    // ---- Set-up
    bool Axes() {
        const RunConfig& c = s_.run;
        for (int i = 0; i < 3; ++i) {
            if (c.axes[static_cast<size_t>(i)] == 0) continue;
            axes_[n_] = c.axes[static_cast<size_t>(i)];
            index_[n_] = i;
            ++n_;
        }
        if (n_ == 0) return Fail(CoreStatus::Failed, "an X axis is required");
        if (auto e = CheckAxisModules(c, NetworkModule)) return Fail(CoreStatus::Refused, *e);
        if (auto e = CheckOutputModules(s_.outputs, NetworkModule))
            return Fail(CoreStatus::Refused, *e);
        return true;
    }

    // The limit switch an axis's last reply showed: "limit1", "limit2", or null.
    static const char* LimitShown(uint8_t addr) {
        const uint8_t status = VexoGetStat(addr);
        if (status & kStatusLimit1) return "limit1";
        if (status & kStatusLimit2) return "limit2";
        return nullptr;
    }

    // No axis stands on a limit switch before anything moves.
    bool LimitsClear() {
        if (!s_.watchLimits) return true;
        for (int k = 0; k < n_; ++k) {
            const std::string who = AxisLabel(index_[k], axes_[k]);
            if (!Exchange([&] { return VexoNoOp(axes_[k]); }))
                return Fail(CoreStatus::Failed, who + " did not answer");
            if (const char* input = LimitShown(axes_[k]))
                return Fail(CoreStatus::Refused, who + " stands on its limit switch (" + input +
                                                     "): move it off before the run");
        }
        return true;
    }

    // While the path runs: an axis whose last reply showed a limit switch stops every axis
    // at once. True when it did.
    bool AtLimit(int line) {
        if (!s_.watchLimits) return false;
        for (int k = 0; k < n_; ++k) {
            const char* input = LimitShown(axes_[k]);
            if (input == nullptr) continue;
            Abandon(CoreStatus::Failed,
                    AxisLabel(index_[k], axes_[k]) + " reached its limit switch (" + input +
                        ") at line " + std::to_string(line) +
                        "; the axes were stopped at once, not reset",
                    line);
            return true;
        }
        return false;
    }

    bool SetUpGenerator() {
        const int32_t r = vexo::tool::SetUpGenerator(s_.run, path_.chordTolerance);
        if (r == -3) return Fail(CoreStatus::Failed, "the axes did not answer the path set-up");
        if (r == -10) return Fail(CoreStatus::Failed, "the path generator refused the limits");
        if (r != 0)
            return Fail(CoreStatus::Failed,
                        "the axes refused the path set-up (code " + std::to_string(r) + ")");
        return true;
    }

    // The whole path through the generator without the network: a refusal anywhere stops
    // the run before anything moves, and the points it makes are the machine time. A long
    // file goes without: its first point would wait for the walk.
    bool Estimate() {
        result_.tick = tick_;
        if (!path_.walkFirst) return true;
        GeneratorFeeder dry(path_.walk(), path_.start);
        const DryWalk walk = WalkDry(dry, tick_);
        if (walk.refusal)
            return Fail(CoreStatus::Refused, walk.refusal->message, walk.refusal->line);
        if (!Refused()) return false;
        result_.estimate = walk.seconds;
        walkedElements_ = dry.Elements();
        return true;
    }

    // False, the run failed, when the preparation refused a part of the path on the way.
    bool Refused() {
        if (!path_.refusal) return true;
        if (auto e = path_.refusal()) return Fail(CoreStatus::Refused, e->message, e->line);
        return true;
    }

    bool SetUpOutputs() {
        for (const auto* b : {&s_.outputs.spindle, &s_.outputs.spindleDir, &s_.outputs.flood,
                              &s_.outputs.mist})
            if (*b && (IoBitDirOut((*b)->addr, (*b)->bit) == 0 ||
                       IoClrOutBit((*b)->addr, (*b)->bit) == 0))
                return Fail(CoreStatus::Failed, "the I/O module at " + std::to_string((*b)->addr) +
                                                    " did not take its output set-up");
        if (s_.outputs.spindlePwm && !SetDuty(0))
            return Fail(CoreStatus::Failed, "the I/O module at " +
                                                std::to_string(s_.outputs.spindlePwm->addr) +
                                                " did not take its PWM set-up");
        outputsSet_ = true;
        return true;
    }

    bool SetDuty(uint8_t duty) {
        const OutputBit& p = *s_.outputs.spindlePwm;
        const uint8_t other = IoGetPWMVal(p.addr, p.bit == 1 ? 1 : 0);
        return IoSetPWMVal(p.addr, p.bit == 1 ? duty : other, p.bit == 1 ? other : duty) != 0;
    }

    bool SetBit(const std::optional<OutputBit>& b, bool on) {
        if (!b) return true;
        return (on ? IoSetOutBit(b->addr, b->bit) : IoClrOutBit(b->addr, b->bit)) != 0;
    }

    // Everything the machine drives, off; a failure is left alone (there is nothing more to
    // do about it than the reset that follows).
    void OutputsOff() {
        if (!outputsSet_) return;
        SetBit(s_.outputs.spindle, false);
        SetBit(s_.outputs.spindleDir, false);
        SetBit(s_.outputs.flood, false);
        SetBit(s_.outputs.mist, false);
        if (s_.outputs.spindlePwm) SetDuty(0);
    }

    // ---- Actions, with the axes at rest
    void Say(const Action& a, const std::string& what) {
        if (hooks_.observer) hooks_.observer->OnAction(a, what);
    }

    bool DoAction(const Action& a) {
        switch (a.type) {
            case ActionType::Dwell:
                // Only without motion: on the path a dwell is a rest the generator streams.
                State(RunState::Dwell, a.line);
                Say(a, "dwell " + Fixed(a.seconds, 3) + " s");
                if (!WaitMachine(a.seconds)) return Interrupted(a.line);
                return true;
            case ActionType::Pause:
                return Pause(a);
            case ActionType::Spindle: {
                const bool wasOn = spindle_.spindle != SpindleState::Off;
                spindle_ = a;
                if (!SwitchSpindle(a, "")) return false;
                if (!wasOn && a.spindle != SpindleState::Off && !SpinUp(a.line))
                    return Interrupted(a.line);
                return true;
            }
            case ActionType::Coolant:
                coolant_ = a;
                return SwitchCoolant(a, "");
        }
        return true;
    }

    // A pause of the program, with the axes at rest at a hold of the generator. A tool change
    // always switches the spindle and coolant off, and the program switches them on again;
    // M0 and M1 switch them off too (unless the machine keeps them on) and bring them back as
    // the program had them when the job goes on. Only a tool change on a machine that changes
    // tools itself, or --continue-at-pauses at M0 and M1, goes on without Enter.
    bool Pause(const Action& a) {
        State(RunState::Pause, a.line);
        const bool change = a.pause == PauseKind::ToolChange;
        const bool wait = change ? !s_.pauses.toolChanger
                                 : !s_.pauses.continueAtPauses && hooks_.person != nullptr;
        const bool off = change || (wait && !s_.outputs.keepOnAtStops);
        const bool wereOn = spindle_.spindle != SpindleState::Off || coolant_.flood || coolant_.mist;
        if (off && wereOn) {
            OutputsOff();
            Say(a, "spindle and coolant off");
        }
        if (change) {
            spindle_ = Action{};
            coolant_ = Action{};
        }
        if (!wait) {
            Say(a, a.message + (change ? " (by the tool changer)" : " (going on)"));
            return true;
        }
        if (!hooks_.person)
            return EndHeld(CoreStatus::Refused,
                           a.message + ": a tool change waits for Enter, and there is no one to "
                                       "press it",
                           a.line);
        Say(a, a.message + ": press Enter to go on");
        // The axes stand at the hold; the stream keeps path mode alive meanwhile.
        if (!hooks_.person->WaitForEnter([this] {
                if (streaming_) LookStream();
                return Interrupts() > 0;
            }))
            return Interrupted(a.line);
        if (off && !change && !OutputsBack(a.line)) return ended_ ? false : Interrupted(a.line);
        return true;
    }

    bool SwitchSpindle(const Action& a, const std::string& again) {
        const MachineOutputs& o = s_.outputs;
        const bool on = a.spindle != SpindleState::Off;
        const bool ccw = a.spindle == SpindleState::CounterClockwise;
        bool ok = SetBit(o.spindleDir, on && ccw);
        const int duty = SpindleDuty(o, on, a.rpm);
        if (o.spindlePwm) ok = SetDuty(static_cast<uint8_t>(duty)) && ok;
        ok = SetBit(o.spindle, on) && ok;
        // An S above the top speed reaches a run only where the machine clamps it.
        const bool clamped = o.spindlePwm && o.spindleMaxRpm > 0.0 && a.rpm > o.spindleMaxRpm;
        const std::string speed =
            clamped ? " at " + Fixed(o.spindleMaxRpm, 0) + " rpm, its top speed (S" +
                          Fixed(a.rpm, 0) + " asked)"
            : a.rpm > 0.0 ? " at " + Fixed(a.rpm, 0) + " rpm"
                          : "";
        Say(a, !on ? "spindle off"
                   : std::string("spindle on") + again + (ccw ? " counter-clockwise" : "") +
                         speed + (o.spindlePwm ? " (PWM " + std::to_string(duty) + "/255)" : ""));
        if (!ok) return Abandon(CoreStatus::Failed, "the spindle output did not switch", a.line);
        return true;
    }

    bool SwitchCoolant(const Action& a, const std::string& again) {
        const MachineOutputs& o = s_.outputs;
        const bool ok = SetBit(o.flood, a.flood) && SetBit(o.mist, a.mist);
        Say(a, std::string("coolant") + again + ": " + (a.flood || a.mist ? "" : "off") +
                   (a.flood ? "flood" : "") + (a.flood && a.mist ? " and " : "") +
                   (a.mist ? "mist" : ""));
        if (!ok) return Abandon(CoreStatus::Failed, "a coolant output did not switch", a.line);
        return true;
    }

    // The wait for the spindle to come up to speed; false when interrupted.
    bool SpinUp(int line) {
        if (!(s_.outputs.spinUp > 0.0) || !(s_.outputs.spindle || s_.outputs.spindlePwm))
            return true;
        State(RunState::Dwell, line);
        return WaitMachine(s_.outputs.spinUp);
    }

    // Stopped with the axes at rest at a hold of the generator (a pause, an action): the
    // job ends with the axes held there.
    bool Interrupted(int line) {
        if (Asked() >= 3) return StopAtOnce(line);
        return EndHeld(CoreStatus::Interrupted, "", line);
    }

    // A third interrupt: every axis stopped where it is, without braking.
    bool StopAtOnce(int line) {
        return Abandon(CoreStatus::Interrupted,
                       "stopped at once near line " + std::to_string(line) +
                           " by a third interrupt; the outputs are off and the axes hold "
                           "where they stopped",
                       line);
    }

    // The job ends with the axes at rest on the path: the stream stops, the axes run out
    // the standing points they hold and leave path mode, each servo holding its position
    // (no reset). `why` empty: a feed hold that ended the job.
    bool EndHeld(CoreStatus status, const std::string& why, int line) {
        OutputsOff();
        streaming_ = false;
        if (feeder_ && !WaitForRest(line, false)) return false;
        ReadStanding();
        if (!why.empty())
            return Fail(status,
                        why + "; the axes were brought to rest at line " + std::to_string(line) +
                            " and hold there",
                        line);
        return Fail(status,
                    "held at line " + std::to_string(line) +
                        " with the axes at rest; the outputs are off and the axes hold there",
                    line);
    }

    // At rest on the path after a feed hold: outputs off and where the axes stand told; with
    // a person at a terminal, Enter goes on (the outputs back on first) and a second Ctrl-C or
    // Escape ends the job there. false when the job ended.
    bool HoldHere() {
        Settle();
        const int line = feeder_->LineOf(executing_);
        if (outOfStep_) return OutOfStep(line);
        for (;;) {
            OutputsOff();
            const bool canGoOn = hooks_.person && hooks_.person->IsTerminal() && Asked() < 2;
            ReadStanding();
            if (hooks_.observer) hooks_.observer->OnHeld(result_.standing, line, canGoOn);
            if (!canGoOn) return EndHeld(CoreStatus::Interrupted, "", line);
            bool lost = false;
            const bool go = hooks_.person->WaitForEnter([&] {
                // Standing points keep path mode alive; a batch lost now ends the hold.
                lost = HeldStream() < -1;
                if (s_.recordPositions) Record();
                return lost || Asked() >= 2;
            });
            if (outOfStep_) return OutOfStep(line);
            if (!go || lost || Asked() >= 2) {
                if (Asked() >= 3) return StopAtOnce(line);
                return EndHeld(CoreStatus::Interrupted,
                               lost ? "an exchange failed while the path was held at line " +
                                          std::to_string(line)
                                    : "",
                               line);
            }
            interruptBase_ = Interrupts();
            keyHold_ = false;
            if (OutputsBack(line)) break;
            if (ended_) return false;
        }
        interruptBase_ = Interrupts();
        LookSetOverride(100.0 * override_ / s_.run.feedOverride);
        State(RunState::Run, line);
        return true;
    }

    // The stream while the path stands at a hold; an axis found out of step is remembered.
    int32_t HeldStream() {
        const int32_t r = LookStream();
        if (r == kOutOfStep) outOfStep_ = true;
        return r;
    }

    // Keeps standing points going until the axes have run the braking points they held, so
    // that they stand still where they are read.
    void Settle() {
        const int64_t restAt = LookPointsMade();
        const double deadline =
            hooks_.clock->Now() + (s_.run.buffer * tick_ + kRestSlack) / scale_;
        while (hooks_.clock->Now() < deadline && Asked() < 3) {
            if (HeldStream() < -1) return;
            if (s_.recordPositions) Record();
            Track();
            const int64_t executed = LookPointsMade() - AxisPoints(true);
            if (executed >= restAt) return;
            hooks_.clock->Sleep(tick_ / scale_);
        }
    }

    // The spindle and coolant as the program had them at the hold, spindle first, with its
    // time to come up to speed. false when interrupted meanwhile (or an output failed).
    bool OutputsBack(int line) {
        if (spindle_.spindle != SpindleState::Off) {
            Action a = spindle_;
            a.line = line;
            if (!SwitchSpindle(a, " again") || !SpinUp(line)) return false;
        }
        if (coolant_.flood || coolant_.mist) {
            Action a = coolant_;
            a.line = line;
            if (!SwitchCoolant(a, " again")) return false;
        }
        return Asked() == 0;
    }

    // ---- Streaming
    // The actions of the hold the axes stand at, then on.
    bool AtHold(int32_t hold) {
        const FeedEntry& e = feeder_->Entry(hold);
        State(RunState::Rest, feeder_->LineOf(hold));
        for (const Action& a : e.actions)
            if (!DoAction(a)) return false;
        LookRelease();
        State(RunState::Run, feeder_->LineOf(hold));
        return true;
    }

    void Stream() {
        if (hooks_.observer)
            hooks_.observer->OnStart(path_.elements > 0 ? path_.elements : walkedElements_,
                                     result_.estimate);
        streaming_ = true;
        started_ = hooks_.clock->Now();
        State(RunState::Run, feeder_->LineOf(0));
        braking_ = false;
        double brakeUntil = 0.0;
        // A refusal met on the way: the path brakes to rest and the job ends there.
        std::optional<GcodeError> refused;
        for (;;) {
            const int line = feeder_->LineOf(executing_);
            Keys();
            const int asked = Asked();
            if (asked >= 3) return (void)StopAtOnce(line);
            if ((asked >= 1 || refused) && !braking_) {
                // Brake to rest on the path, within the acceleration.
                braking_ = true;
                LookSetOverride(0.0);
                brakeUntil = hooks_.clock->Now() + kHoldLimit / scale_;
                State(refused ? RunState::Abandon : RunState::Hold, line);
            }
            if (!braking_) refused = feeder_->TopUp();
            if (refused && !braking_) continue;
            const int32_t r = LookStream();
            if (r == kOutOfStep) return (void)OutOfStep(line);
            if (r == -2 || r == -3) {
                if (!Recover(r, line)) return;
                continue;
            }
            if (AtLimit(line)) return;
            if (s_.recordPositions) Record();
            Track();
            const int32_t hold = LookHolding();
            if (hold >= 0 && !braking_) {
                if (!AtHold(hold)) return;
                continue;
            }
            if (braking_ && (LookVelocity() == 0.0 || hooks_.clock->Now() > brakeUntil)) {
                // At rest on the path.
                if (refused) {
                    // Named by its own line; the job's line is where the axes came to rest.
                    Settle();
                    return (void)EndHeld(CoreStatus::Failed,
                                         "line " + std::to_string(refused->line) + ": " +
                                             refused->message,
                                         feeder_->LineOf(executing_));
                }
                if (!HoldHere()) return;
                braking_ = false;
                continue;
            }
            if (r == -1 && feeder_->AllQueued() && hold < 0) {
                if (!WaitForRest(line, true)) return;
                break;
            }
            Progress(false);
            // A hold asked meanwhile is taken at once: every tick slept is travel it cannot
            // reach.
            if (Asked() > 0 && !braking_) continue;
            // The library keeps the buffers only as deep as the calls need: calls twice a
            // tick keep them shallow, so that a hold reaches the axes within a few ticks.
            const int points = AxisPoints(false);
            const double ahead = std::max(0.5, std::min(points, s_.run.buffer) / 4.0) * tick_;
            hooks_.clock->Sleep(std::min(ahead, kStreamEvery) / scale_);
        }
        streaming_ = false;
        Messages(INT64_MAX);
        result_.seconds = hooks_.clock->Now() - started_;
        result_.points = LookPointsMade();
        if (hooks_.observer) {
            ProgressState done;
            done.fraction = 1.0;
            done.segment = done.segments = feeder_->Elements();
            done.line = done.lastLine = feeder_->LastLine();
            hooks_.observer->OnProgress(done);
        }
        OutputsOff();
        if (!Refused()) return;
        CheckEnd();
    }

    // The file's messages of the entries the axes have reached, up to `index` (all that are
    // left with INT64_MAX).
    void Messages(int64_t index) {
        index = std::min(index, feeder_->Queued() - 1);
        for (; shown_ <= index; ++shown_)
            for (const GcodeMessage& m : feeder_->Entry(shown_).messages)
                if (hooks_.observer) hooks_.observer->OnMessage(m);
        feeder_->Passed(std::min<int64_t>(executing_, shown_));
        if (index == feeder_->Queued() - 1 && feeder_->AllQueued())
            for (const GcodeMessage& m : feeder_->TakeMessagesAfter())
                if (hooks_.observer) hooks_.observer->OnMessage(m);
    }

    // The entry the axes execute, told to the observer when it is a dwell, with the
    // messages the file has up to it.
    void Track() {
        const int32_t now = LookExecuting();
        if (now < 0 || now == executing_) return;
        executing_ = now;
        Messages(now);
        const FeedEntry& e = feeder_->Entry(now);
        if (e.kind == FeedEntry::Kind::Element) frame_ = e.segment.frame;
        if (e.kind == FeedEntry::Kind::Dwell && !e.actions.empty()) {
            const Action& a = e.actions.front();
            State(RunState::Dwell, a.line);
            Say(a, "dwell " + Fixed(a.seconds, 3) + " s");
        }
    }

    void Progress(bool force) {
        if (!hooks_.observer) return;
        const double now = hooks_.clock->Now();
        if (!force && now - lastProgress_ < kProgressEvery) return;
        lastProgress_ = now;
        // Points every axis has executed: made, less the most an axis still holds.
        const int64_t executed = std::max<int64_t>(0, LookPointsMade() - AxisPoints(true));
        const double done = double(executed) * tick_;
        const double total = result_.estimate;
        ProgressState state;
        state.remaining = std::max(0.0, total - done);
        state.fraction = total > 0.0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
        const FeedEntry& e = feeder_->Entry(executing_);
        state.segment = e.element + 1;
        state.line = feeder_->LineOf(executing_);
        state.lastLine = path_.lastLine;
        const size_t elements = std::max(path_.elements, walkedElements_);
        if (elements == 0) {
            // A path not walked first: neither its elements nor its time are known, and the
            // line tells how far it has come.
            state.segments = 0;
            state.remaining = -1.0;
            if (path_.lastLine > 0)
                state.fraction = std::clamp(double(state.line) / path_.lastLine, 0.0, 1.0);
        } else {
            state.segments = std::max(elements, state.segment);
        }
        hooks_.observer->OnProgress(state);
    }

    // Polls every axis until their point buffers have run out and path mode has ended: they
    // stand on the last point sent. Sleeps for the points still buffered, then a quarter
    // tick at a time; with `stream`, calling the stream meanwhile (with nothing left to make,
    // it only watches that no axis fell out of step). false when the axes do not answer, do
    // not come to rest or fell out of step.
    bool WaitForRest(int line, bool stream) {
        double deadline = -1.0;
        for (;;) {
            if (Asked() >= 3) return StopAtOnce(line);
            int most = 0;
            bool moving = false;
            for (int k = 0; k < n_; ++k) {
                if (!Exchange([&] { return VexoNoOp(axes_[k]); }))
                    return Abandon(CoreStatus::Failed,
                                   AxisLabel(index_[k], axes_[k]) + " did not answer", line);
                const int points = ServoGetNPoints(axes_[k]);
                const bool running = (ServoGetAux(axes_[k]) & ServoAuxPathMode) != 0;
                most = std::max(most, points);
                moving = moving || running || points > 0;
            }
            if (AtLimit(line)) return false;
            if (!moving) return true;
            const double now = hooks_.clock->Now();
            if (deadline < 0.0) deadline = now + (most * tick_ + kRestSlack) / scale_;
            if (now > deadline)
                return Abandon(CoreStatus::Failed, "the axes did not come to rest at line " +
                                                       std::to_string(line), line);
            const double wait = most > 1 ? (most - 1) * tick_ : tick_ / 4.0;
            hooks_.clock->Sleep(std::min(wait, kStreamEvery) / scale_);
            if (stream && LookStream() == kOutOfStep) return OutOfStep(line);
            if (s_.recordPositions) Record();
        }
    }

    // A failed exchange while the path streams. The library went on; what the axes report
    // tells a lost reply (every axis has its points: go on) from a lost command (an axis
    // missed a batch and would run the rest of the path offset): the path brakes to rest
    // (override 0) and the axes run out their points, then it resumes when every axis stands
    // on the last point it was sent, or stops there, with the axes at rest rather than
    // reset in motion.
    bool Recover(int32_t code, int line) {
        if (!faults_) {
            FaultPolicyConfig config;
            config.axes = s_.run.axes;
            faults_.emplace(config);
        }
        ++result_.faults;
        FaultDecision d = faults_->OnStreamFailure(code, line);
        Fault(d, line);
        if (d.action == FaultAction::Hold) {
            LookSetOverride(0.0);
            // Braking: the stream goes on until the generator stands still; then it stops
            // and the axes run out what they hold.
            bool braked = false;
            while (!braked || !faults_->OnHeldTick()) {
                if (!braked) {
                    const int32_t h = LookStream();
                    if (h == kOutOfStep) return OutOfStep(line);
                    braked = h >= -1 && LookVelocity() == 0.0;
                    if (h < -1) {
                        ++result_.faults;
                        const FaultDecision e = faults_->OnStreamFailure(h, line);
                        if (e.action == FaultAction::Stop) {
                            d = e;
                            Fault(d, line);
                            break;
                        }
                    }
                }
                hooks_.clock->Sleep(tick_ / scale_);
            }
            if (d.action != FaultAction::Stop) {
                d = faults_->CheckDelivered(line);
                Fault(d, line);
            }
            if (d.action == FaultAction::Resume) {
                LookSetOverride(100.0);
                return true;
            }
        }
        if (d.action != FaultAction::Stop) return true;
        State(RunState::Abandon, line);
        LookSetOverride(0.0);
        OutputsOff();
        ReadStanding();
        return Fail(CoreStatus::Failed, d.reason + "; the axes were stopped, not reset", line);
    }

    // The most (or the fewest) points an axis held at its last reply.
    int AxisPoints(bool most) const {
        int points = ServoGetNPoints(axes_[0]);
        for (int k = 1; k < n_; ++k)
            points = most ? std::max(points, int(ServoGetNPoints(axes_[k])))
                          : std::min(points, int(ServoGetNPoints(axes_[k])));
        return std::max(points, 0);
    }

    // An axis stood while another ran on: the path it draws from here is off. Every axis
    // stops at once where it is, powered, outputs off; no reset, the positions are kept.
    bool OutOfStep(int line) {
        int32_t points = 0;
        double offset = 0.0;
        const int32_t axis = LookDeviation(&points, &offset);
        std::string who = "an axis";
        for (int k = 0; k < n_; ++k)
            if (index_[k] == axis) who = AxisLabel(axis, axes_[k]);
        return Abandon(CoreStatus::Failed,
                    who + " fell out of step at line " + std::to_string(line) + ": it stood " +
                        std::to_string(points) + " points behind the others, " +
                        Fixed(offset, 3) + " mm off the path; the axes were stopped, not reset",
                    line);
    }

    void Fault(const FaultDecision& d, int line) {
        if (hooks_.observer && !d.reason.empty()) hooks_.observer->OnFault(d.reason, line);
    }

    void Record() {
        std::array<int32_t, 3> counts{};
        for (int k = 0; k < n_; ++k) counts[static_cast<size_t>(index_[k])] = ServoGetPos(axes_[k]);
        if (hooks_.observer) hooks_.observer->OnPositions(hooks_.clock->Now() - started_, counts);
    }

    // Every axis on the counts the generator gives the path's end.
    void CheckEnd() {
        result_.status = CoreStatus::Completed;
        result_.endReached = true;
        int32_t want[3] = {0, 0, 0};
        const bool known = LookEndCounts(&want[0], &want[1], &want[2]) == 0;
        const Point3 start = feeder_->Start(), end = feeder_->End();
        result_.origin = start;
        std::string report;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            // Where the path's start lies on this axis: the end counts less the travel.
            const double scale = static_cast<float>(s_.run.scales[static_cast<size_t>(i)]);
            result_.anchor[static_cast<size_t>(i)] = static_cast<int32_t>(
                want[i] - std::llround((Coord(end, i) - Coord(start, i)) * scale));
            // Where the servo was told to be: its position plus its position error, so that
            // a servo holding with a small following error still counts as there.
            int32_t got = 0;
            const bool read = Exchange([&] { return VexoReadStatus(axes_[k], ServoItemPos | ServoItemPError); });
            if (read) got = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
            const bool ok = known && read && got == want[i];
            if (!ok) result_.endReached = false;
            char text[200];
            std::snprintf(text, sizeof text,
                          "  %c axis (address %u): at %d counts, path end %d counts%s\n",
                          kAxisNames[i], axes_[k], got, want[i],
                          ok ? "" : read ? "  <- off" : "  <- no answer");
            report += text;
        }
        result_.endReport = report;
    }

    const PathInput& path_;
    const CoreSettings& s_;
    RunHooks& hooks_;
    const double tick_;   // seconds per path point, machine time
    const double scale_;  // machine seconds per host second
    std::optional<GeneratorFeeder> feeder_;  // the path as it streams
    size_t walkedElements_ = 0;              // elements the dry walk drew

    uint8_t axes_[3] = {};  // addresses of the present axes, X first
    int index_[3] = {};     // 0 X, 1 Y, 2 Z of each
    int n_ = 0;
    bool outputsSet_ = false;
    bool ended_ = false;       // Fail ran: the job is over
    double override_;          // feed override in force, percent of the file's feedrates
    int interruptBase_;        // interrupts counted when the job last went on
    bool keyHold_ = false;     // Space asked for a feed hold
    bool braking_ = false;     // the path brakes to rest for a hold or a refusal
    bool outOfStep_ = false;   // the stream found an axis out of step at a hold
    Action spindle_;           // the spindle as the program last set it
    Action coolant_;           // the coolant likewise
    bool streaming_ = false;   // the generator's stream is in work (keep it alive at pauses)
    int32_t executing_ = 0;    // the generator entry the axes execute
    WorkFrame frame_{};        // the work coordinates of the element executed last
    int64_t shown_ = 0;        // the first entry whose messages are not shown yet
    double lastProgress_ = -1e9;
    double started_ = 0.0;
    std::optional<FaultRecovery> faults_;  // what a failed exchange mid-path means
    CoreResult result_;
};

class SteadyClock : public RunClock {
public:
    double Now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(double seconds) override {
        if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

}  // namespace

CoreResult RunPath(const PathInput& path, const CoreSettings& settings, RunHooks& hooks) {
    RunHooks h = hooks;
    if (h.clock == nullptr) h.clock = &SystemClock();
    return Core(path, settings, h).Run();
}

CoreResult RunPrepared(const Program& program, const Prepared& prepared,
                       const CoreSettings& settings, RunHooks& hooks) {
    if (auto e = CheckProgramAxes(program, settings.run)) {
        CoreResult r;
        r.status = CoreStatus::Refused;
        r.message = e->message;
        r.line = e->line;
        return r;
    }
    PathInput path;
    path.walk = [&program, &prepared] { return ItemsOf(program, prepared); };
    path.start = prepared.elements.empty() ? program.start : prepared.elements.front().start;
    path.elements = prepared.elements.size();
    path.lastLine = prepared.elements.empty() ? 0 : prepared.elements.back().line;
    path.chordTolerance = prepared.chordTolerance;
    return RunPath(path, settings, hooks);
}

RunClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vexo::tool
