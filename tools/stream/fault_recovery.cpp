/*
 * Classifies failed path-point exchanges and decides whether the runner goes on, holds, resumes or
 * stops. The state moves from Streaming to Holding to Stopped. OnStreamFailure counts each failure
 * in a sliding window and pings the axes after a failed point command. OnHeldTick polls the axes
 * until they are at rest or the hold cannot succeed. CheckDelivered then compares each axis's
 * commanded position with its last path point and returns Resume or Stop. Stopped is sticky: later
 * calls return the saved `stopped_`. Once repeated faults set `stopAfterHold_`, nothing here
 * clears it, so every later check ends in a stop.
 */
#include "stream/fault_recovery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vexolib.h"

namespace vexo::tool {
namespace {

// Failures in a row after which the library sends nothing more.
constexpr int32_t kLineGivenUp = 4;

// An unknown line (0 or less) adds nothing, so the message reads "stopped, the axes …".
std::string Where(int line) { return line > 0 ? " at line " + std::to_string(line) : ""; }

}  // namespace

FaultRecovery::FaultRecovery(const FaultPolicyConfig& config) : config_(config) {
    // Nonsense limits fall back to the documented ones rather than stopping every path at the
    // first fault or never.
    if (config_.maxFailures < 0) config_.maxFailures = FaultPolicyConfig{}.maxFailures;
    // The negated comparison also sends NaN to the default. A window of 0 is kept.
    if (!(config_.windowSeconds >= 0.0)) config_.windowSeconds = FaultPolicyConfig{}.windowSeconds;
    // A hold needs a time strictly above 0; 0, negative values and NaN all take the default.
    if (!(config_.holdSeconds > 0.0)) config_.holdSeconds = FaultPolicyConfig{}.holdSeconds;
}

std::string FaultRecovery::AxisName(int axis) {
    static const char* const kNames[] = {"X", "Y", "Z"};
    return axis >= 0 && axis < 3 ? kNames[axis] : "?";
}

// The library's serial error value is compared with the count of failures in a row after which it
// sends nothing more.
bool FaultRecovery::LineLost() const { return GetSioError() >= kLineGivenUp; }

FaultDecision FaultRecovery::Decide(FaultAction action, std::string reason, int line) {
    FaultDecision d;
    d.action = action;
    d.reason = std::move(reason);
    d.line = line;
    return d;
}

FaultDecision FaultRecovery::StopWith(std::string reason, int line) {
    state_ = State::Stopped;
    stopped_ = Decide(FaultAction::Stop, std::move(reason), line);
    return stopped_;
}

FaultDecision FaultRecovery::StartHold(std::string reason, int line) {
    if (state_ != State::Holding) {
        state_ = State::Holding;
        holdEntered_ = false;
        holdFailure_.clear();
    }
    return Decide(FaultAction::Hold, std::move(reason), line);
}

FaultDecision FaultRecovery::OnStreamFailure(int32_t code, int line) {
    if (state_ == State::Stopped) return stopped_;
    if (code >= -1) return Decide(FaultAction::GoOn, "nothing failed", line);

    ++failures_;
    const Clock::time_point now = Clock::now();
    auto age = [&](Clock::time_point t) { return std::chrono::duration<double>(now - t).count(); };
    while (!recent_.empty() && age(recent_.front()) > config_.windowSeconds) recent_.pop_front();
    recent_.push_back(now);
    while (recent_.size() > static_cast<size_t>(config_.maxFailures) + 1) recent_.pop_front();
    // Only the first message is kept. With maxFailures 0, the first failure arms it.
    if (static_cast<int>(recent_.size()) > config_.maxFailures && stopAfterHold_.empty()) {
        char why[160];
        std::snprintf(why, sizeof why, "the line failed %zu times within %g s", recent_.size(),
                      config_.windowSeconds);
        stopAfterHold_ = why;
    }

    // The lost line is tested before the hold state, so it stops the path even in the middle of a
    // hold.
    if (LineLost())
        return StopWith("the line failed four times in a row; nothing more can be sent: stopped" +
                            Where(line) + ", the axes run out the points they hold",
                        line);
    // Inside a hold, a further failure is only counted; no axis is pinged.
    if (state_ == State::Holding)
        return Decide(FaultAction::Hold, "an exchange failed during the hold: still holding", line);
    if (!stopAfterHold_.empty())
        return StartHold(stopAfterHold_ + ": holding the path to stop it", line);
    // A -2 goes on only after the window and lost-line checks have passed.
    if (code == -2)
        return Decide(FaultAction::GoOn,
                      "a no-operation or the path-mode start failed; no point was lost: going on",
                      line);

    // A point command failed: fresh counts from every axis tell a lost reply from a lost
    // command. The axes take points in step; pinged one after the other, they may be one
    // point apart.
    int answered = 0, present = 0;
    // These are the lowest and highest point counts among the axes that answered.
    int lo = 0, hi = 0;
    std::string silent;
    for (int a = 0; a < 3; ++a) {
        const uint8_t addr = config_.axes[a];
        if (addr == 0) continue;
        ++present;
        if (VexoNoOp(addr) == 0) {
            silent += silent.empty() ? AxisName(a) : ", " + AxisName(a);
            continue;
        }
        const int n = ServoGetNPoints(addr);
        lo = answered == 0 ? n : std::min(lo, n);
        hi = answered == 0 ? n : std::max(hi, n);
        ++answered;
    }
    if (present == 0) return StopWith("no axis to check: stopped" + Where(line), line);
    if (LineLost() || answered == 0)
        return StopWith("the line stopped answering: no axis replies; stopped" + Where(line) +
                            ", the axes run out the points they hold",
                        line);
    if (!silent.empty())
        return StartHold("a point command failed and the " + silent +
                             " axis did not answer: holding the path to check every axis",
                         line);
    // Pinged one after another, axes in step may differ by one point. For example, counts of 40,
    // 41 and 40 go on, while 40 and 48 hold, 8 apart.
    if (hi - lo <= 1)
        return Decide(FaultAction::GoOn, "a reply was lost; the axes have their points: going on",
                      line);
    return StartHold("the axes' point counts are " + std::to_string(hi - lo) +
                         " apart: holding the path to check every axis",
                     line);
}

// The first tick of each hold starts its timer. StartHold and CheckDelivered reset `holdEntered_`,
// so every hold gets its own holdSeconds.
bool FaultRecovery::OnHeldTick() {
    if (state_ == State::Stopped) return true;
    if (!holdEntered_) {
        holdEntered_ = true;
        holdStart_ = Clock::now();
        holdFailure_.clear();
    }
    if (LineLost()) {
        holdFailure_ = "the line failed four times in a row during the hold";
        return true;
    }
    bool still = false;
    silentAxes_.clear();
    for (int a = 0; a < 3; ++a) {
        const uint8_t addr = config_.axes[a];
        if (addr == 0) continue;
        if (VexoNoOp(addr) == 0) {
            silentAxes_ += silentAxes_.empty() ? AxisName(a) : ", " + AxisName(a);
            still = true;
            continue;
        }
        // An axis keeps the hold going while it holds points, stays in path mode, or did not
        // answer.
        const bool inPath = (ServoGetAux(addr) & ServoAuxPathMode) != 0;
        if (ServoGetNPoints(addr) > 0) {
            still = true;
            // Points outside path mode: the start was not heard; the axis would never take
            // them.
            if (!inPath) ServoStartPathMode(addr);
        } else if (inPath) {
            still = true;
        }
    }
    // Every axis is at rest with `holdFailure_` empty, so CheckDelivered goes on to compare
    // positions.
    if (!still) return true;
    // The pings of this tick may themselves have used up the line.
    if (LineLost()) {
        holdFailure_ = "the line failed four times in a row during the hold";
        return true;
    }
    const double held = std::chrono::duration<double>(Clock::now() - holdStart_).count();
    if (held > config_.holdSeconds) {
        char why[200];
        std::snprintf(why, sizeof why, "the axes did not come to rest within %g s%s%s",
                      config_.holdSeconds, silentAxes_.empty() ? "" : "; silent: ",
                      silentAxes_.c_str());
        holdFailure_ = why;
        return true;
    }
    return false;
}

// `holdEntered_` is cleared so that a later hold starts its timer afresh. A failed hold stops here
// before any position is read.
FaultDecision FaultRecovery::CheckDelivered(int line) {
    if (state_ == State::Stopped) return stopped_;
    holdEntered_ = false;
    if (!holdFailure_.empty()) {
        std::string why = holdFailure_;
        holdFailure_.clear();
        return StopWith(why + ": stopped" + Where(line), line);
    }
    // At rest, each axis stands on the last point it took; it must be the last point it was
    // sent, or it missed some.
    for (int a = 0; a < 3; ++a) {
        const uint8_t addr = config_.axes[a];
        if (addr == 0) continue;
        // Position plus position error gives the commanded point. For example, position 10000 with
        // error 5 against path position 10005 gives an offset of 0.
        const int64_t at = int64_t{ServoGetPos(addr)} + ServoGetPError(addr);
        const int64_t off = at - ServoGetPathPos(addr);
        if (off == 0) continue;
        FaultDecision d =
            StopWith("the " + AxisName(a) + " axis missed a batch of points: stopped" +
                         Where(line) + ", " + std::to_string(std::llabs(off)) + " counts short",
                     line);
        // The axis and offset are filled in after StopWith and saved into `stopped_`, so later
        // calls return them as well.
        d.axis = a;
        d.offset = off;
        stopped_ = d;
        return d;
    }
    // After repeated faults the path stops even when every axis took its points.
    if (!stopAfterHold_.empty())
        return StopWith(stopAfterHold_ + ": stopped" + Where(line) +
                            ", the axes at rest on their points",
                        line);
    // A resume returns the state to Streaming.
    const bool held = state_ == State::Holding;
    state_ = State::Streaming;
    return Decide(FaultAction::Resume,
                  held ? "every axis stands on the last point it was sent: resuming"
                       : "every axis stands on the last point it was sent",
                  line);
}

}  // namespace vexo::tool
