// What to do when an exchange fails while a path streams to the axis servos.
//
// AddPathPoints tells two failures apart: -2, a no-operation or the path-mode start failed
// (no point was lost), and -3, a point command failed. After -3 the line alone cannot tell
// a lost reply (every axis holds the batch) from a lost command (one axis missed it and would
// run the rest of the path offset by the travel of that batch, its points being steps from
// the point before). FaultRecovery decides from what the axes report:
//
//   OnStreamFailure(-2)   go on.
//   OnStreamFailure(-3)   ping every axis and compare their point counts: within one point
//                         of each other, a reply was lost: go on; apart, or an axis silent:
//                         hold.
//   Hold                  the runner sets feedrate 0 and keeps calling AddPathPoints (the
//                         axes slow down along the path) until OnHeldTick() returns true,
//                         then calls CheckDelivered().
//   CheckDelivered()      every axis stands on the last point it was sent (position plus
//                         position error against ServoGetPathPos): resume at the feedrate;
//                         one does not: stop, naming the axis and its offset in counts.
//
// Faults that repeat (more than maxFailures failed calls within windowSeconds) hold the path
// and stop it once the axes are at rest. A line that no longer answers (every axis silent,
// or four failures in a row, after which the library sends nothing) stops at once: nothing
// can be sent, so the axes run out the points they hold and stand. No decision ever resets a
// module, nor sends anything but pings and a path-mode start to an axis that holds points.
//
// The same wait-and-check serves at the end of a path: once AddPathPoints returns -1, call
// OnHeldTick() until it returns true; CheckDelivered() returns Resume when every axis took
// every point it was sent (the path is complete), Stop naming the axis otherwise. It catches
// a missed batch of a single point, which the point counts cannot show.
//
// In the runner's streaming loop:
//
//   const int32_t r = AddPathPoints();
//   if (r < -1) {
//       FaultDecision d = policy.OnStreamFailure(r, line);   // print d.reason
//       if (d.action == FaultAction::Hold) {
//           SetFeedrate(0.0f);
//           while (!policy.OnHeldTick()) {
//               const int32_t h = AddPathPoints();
//               if (h < -1) policy.OnStreamFailure(h, line);  // counted; Hold or Stop
//               pause a few milliseconds;
//           }
//           d = policy.CheckDelivered(line);                  // print d.reason
//           if (d.action == FaultAction::Resume) SetFeedrate(feed);
//       }
//       if (d.action == FaultAction::Stop) end the run with d.reason (no reset);
//   }
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace vexo::tool {

struct FaultPolicyConfig {
    std::array<uint8_t, 3> axes{1, 2, 3};  // X, Y, Z servo addresses; 0 = no such axis
    int maxFailures = 5;                   // failed calls tolerated within the window
    double windowSeconds = 10.0;           // the window of repeated failures
    double holdSeconds = 30.0;             // longest wait for the axes to come to rest
};

enum class FaultAction {
    GoOn,    // keep streaming as before
    Hold,    // feedrate 0, keep calling AddPathPoints, OnHeldTick() until true, CheckDelivered()
    Resume,  // the hold found every axis on its points: give the feedrate back
    Stop,    // the path ends here; nothing more is to be streamed (no reset is needed)
};

struct FaultDecision {
    FaultAction action = FaultAction::GoOn;
    std::string reason;  // one line for the user, as it stands
    int axis = -1;       // Stop on missed points: 0 X, 1 Y, 2 Z; else -1
    int64_t offset = 0;  // that axis's position less the last point it was sent, in counts
    int line = 0;        // the file line reached, as the runner gave it (0 unknown)
};

class FaultRecovery {
public:
    using Clock = std::chrono::steady_clock;

    explicit FaultRecovery(const FaultPolicyConfig& config = {});

    // An AddPathPoints result below -1, with the file line of the segment in work. Results
    // -1 and above are no failure: GoOn, not counted. Once stopped, every call returns the
    // stop again.
    FaultDecision OnStreamFailure(int32_t code, int line = 0);
    // During a hold (or at the end of the path): pings every axis and starts path mode again
    // on one that holds points outside it. True once every axis is at rest with an empty
    // buffer, or once the hold cannot succeed (line lost, holdSeconds passed): either way
    // CheckDelivered() comes next and says which.
    bool OnHeldTick();
    // After OnHeldTick() returned true: Resume, or Stop with the reason (and the axis and
    // offset when an axis missed points). line is the file line reached.
    FaultDecision CheckDelivered(int line = 0);

    bool Holding() const { return state_ == State::Holding; }
    bool Stopped() const { return state_ == State::Stopped; }
    // Failed calls seen so far (OnStreamFailure with a code below -1).
    int Failures() const { return failures_; }

private:
    enum class State { Streaming, Holding, Stopped };

    FaultDecision Decide(FaultAction action, std::string reason, int line);
    FaultDecision StopWith(std::string reason, int line);
    FaultDecision StartHold(std::string reason, int line);
    bool LineLost() const;
    static std::string AxisName(int axis);

    FaultPolicyConfig config_;
    State state_ = State::Streaming;
    std::deque<Clock::time_point> recent_;  // times of the failures within the window
    int failures_ = 0;
    Clock::time_point holdStart_{};
    bool holdEntered_ = false;   // OnHeldTick has marked the start of this hold
    std::string holdFailure_;    // why the hold cannot end on a check, once known
    std::string stopAfterHold_;  // faults repeated: stop once the axes are at rest
    std::string silentAxes_;     // axes that did not answer the last tick's ping
    FaultDecision stopped_;
};

}  // namespace vexo::tool
