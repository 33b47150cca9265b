// Homing through the servos' home capture. See homing.h.
#include "stream/homing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stream/servo_units.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Status byte.
constexpr uint8_t kStatusMoveDone = 0x01;
constexpr uint8_t kStatusLimit1 = 0x20, kStatusLimit2 = 0x40;
// Homing control byte: the input that captures, and what the drive does on the capture:
// stop at once (the slow pass) or brake at the acceleration (the fast search).
constexpr uint8_t kCaptureLimit1 = 0x01, kCaptureLimit2 = 0x02, kCaptureIndex = 0x08,
                  kCaptureStops = 0x10, kCaptureBrakes = 0x20;
constexpr uint8_t kAuxHomeCaptured = 0x01;

constexpr int kTries = 3;               // a lost reply is asked again
constexpr double kPollSeconds = 0.01;   // host seconds between polls
constexpr double kSearchMargin = 0.1;   // share of the travel searched beyond it
constexpr double kSearchExtraMm = 1.0;  // and this much more
constexpr double kSlackSeconds = 1.0;   // machine seconds added to every bound
constexpr double kClearMm = 1.0;        // least distance off a switch before a search
// Before the slow pass the axis backs off the switch's fast capture by kClearMm, and by the
// distance the search speed covers in kCaptureLagSeconds, for a drive that latches late.
constexpr double kCaptureLagSeconds = 0.01;
constexpr double kLatchSearchShare = 3.0;  // the slow pass looks this many back-offs far

double Length(const HomingAxis& a) { return a.travel[1] - a.travel[0]; }

bool Finite(double v) { return std::isfinite(v); }

// Why the axis's settings cannot home, or empty.
std::string Unusable(const HomingAxis& a) {
    if (a.axis < 0 || a.axis > 2 || a.address == 0 || a.address > 32) return "no such axis";
    if (!Finite(a.scale) || a.scale == 0.0) return "its scale must be a number other than 0";
    if (!Finite(a.travel[0]) || !Finite(a.travel[1]) || !(a.travel[1] > a.travel[0]))
        return "its travel must be [lowest, highest] mm";
    if (a.direction != -1 && a.direction != 1) return "its homing direction must be -1 or 1";
    if (!Finite(a.speed) || !(a.speed > 0.0)) return "its homing speed must be above 0";
    if (!Finite(a.latchSpeed) || a.latchSpeed < 0.0)
        return "its latch speed must be above 0 (or 0 for a tenth of its search speed)";
    if (!Finite(a.backoff) || a.backoff < 0.0) return "its back-off must be 0 or more";
    if (!Finite(a.position)) return "its home position must be a number";
    if (!Finite(a.accel) || a.accel < 0.0) return "its acceleration must be 0 or more";
    return "";
}

std::string Mm(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

class Homer {
public:
    Homer(const HomingSettings& s, const std::function<bool()>& interrupted)
        : s_(s),
          interrupted_(interrupted),
          clock_(s.clock ? *s.clock : SystemClock()),
          scale_(Finite(s.timeScale) && s.timeScale >= 1.0 ? s.timeScale : 1.0) {}

    HomingResult Run() {
        for (const HomingAxis& a : s_.axes)
            if (const std::string why = Unusable(a); !why.empty())
                return Failed(AxisLabel(a.axis, a.address) + ": " + why);
        for (const HomingAxis& a : s_.axes) {
            a_ = &a;
            label_ = AxisLabel(a.axis, a.address);
            if (!HomeOne()) {
                StopAll();
                return result_;
            }
        }
        result_.status = HomingStatus::Homed;
        return result_;
    }

private:
    HomingResult Failed(std::string message) {
        result_.status = HomingStatus::Failed;
        result_.message = std::move(message);
        return result_;
    }
    bool Fail(const std::string& why) {
        Failed(label_ + ": " + why);
        return false;
    }
    bool Interrupt() {
        result_.status = HomingStatus::Interrupted;
        result_.message = "homing interrupted at the " + label_;
        return false;
    }

    // Every axis of the homing stopped at once where it stands, its capture disarmed, its
    // amplifier on so that it holds there; no reset.
    void StopAll() {
        for (const HomingAxis& a : s_.axes) {
            const uint8_t stop = (ServoGetStopCtrl(a.address) & kServoStopPathCount) |
                                 kServoStopAmpOn | kServoStopAtOnce;
            for (int t = 0; t < kTries && ServoStopMotor(a.address, stop) == 0; ++t) {
            }
            for (int t = 0; t < kTries && ServoSetHoming(a.address, 0) == 0; ++t) {
            }
        }
    }

    bool Read(uint8_t items) {
        for (int t = 0; t < kTries; ++t)
            if (VexoReadStatus(a_->address, items) != 0) return true;
        return false;
    }
    bool Send(const std::function<int()>& command) {
        for (int t = 0; t < kTries; ++t)
            if (command() != 0) return true;
        return false;
    }

    // Counts per servo tick (16.16) of the axis's speed in mm/min, and its acceleration.
    void Rates(double mmPerMin) {
        const double tick = ServoTickSeconds(a_->address);
        speed_ = mmPerMin;
        vel_ = ServoSpeed(mmPerMin / 60.0, a_->scale, tick);
        acc_ = ServoAccel(a_->accel > 0.0 ? a_->accel : kHomingAccel, a_->scale, tick);
    }

    // Machine seconds to cover `mm` at the speed in force, starting and stopping, with slack.
    double Seconds(double mm) const {
        const double speed = speed_ / 60.0;
        const double accel = a_->accel > 0.0 ? a_->accel : kHomingAccel;
        return std::fabs(mm) / speed + 2.0 * speed / accel + kSlackSeconds;
    }

    // Host deadline for `mm` of motion.
    double Deadline(double mm) const { return clock_.Now() + Seconds(mm) / scale_; }

    void Report(HomingStep step, const AxisHomed& found) const {
        if (s_.report) s_.report(step, *a_, found);
    }

    // Sleeps a poll; false when interrupted.
    bool Pause() {
        if (interrupted_ && interrupted_()) return false;
        clock_.Sleep(kPollSeconds);
        return !(interrupted_ && interrupted_());
    }

    uint8_t SwitchBit() const {
        switch (a_->input) {
            case HomeInput::Limit1: return kStatusLimit1;
            case HomeInput::Limit2: return kStatusLimit2;
            case HomeInput::Index: break;
        }
        return 0;
    }
    uint8_t CaptureBit() const {
        switch (a_->input) {
            case HomeInput::Limit1: return kCaptureLimit1;
            case HomeInput::Limit2: return kCaptureLimit2;
            case HomeInput::Index: break;
        }
        return kCaptureIndex;
    }

    bool Velocity(int towardCounts) {
        const uint8_t mode = kTrajStartNow | kTrajServoOn | kTrajVelocityMode | kTrajVel |
                             kTrajAcc | (towardCounts < 0 ? kTrajReverse : 0);
        return Send([&] { return ServoLoadTraj(a_->address, mode, 0, vel_, acc_, 0); });
    }
    bool MoveTo(int32_t counts) {
        return Send(
            [&] { return ServoLoadTraj(a_->address, kTrajMoveNow, counts, vel_, acc_, 0); });
    }
    bool StopHere() {
        const uint8_t stop = (ServoGetStopCtrl(a_->address) & kServoStopPathCount) |
                             kServoStopAmpOn | kServoStopAtOnce;
        return Send([&] { return ServoStopMotor(a_->address, stop); });
    }

    // A position move, waited for until the servo reports it done.
    bool MoveAndWait(int32_t counts, double mm) {
        if (!MoveTo(counts)) return Fail("did not answer");
        const double until = Deadline(mm);
        for (;;) {
            if (!Pause()) return Interrupt();
            if (!Read(ServoItemPos)) return Fail("did not answer");
            if (VexoGetStat(a_->address) & kStatusMoveDone) return true;
            if (clock_.Now() > until)
                return Fail("did not reach " + std::to_string(counts) + " counts in time");
        }
    }

    // Off the home switch it stands on: away until the switch lets go, then a little further.
    bool MoveOff(int away) {
        const double limit = Length(*a_) * (1.0 + kSearchMargin) + kSearchExtraMm;
        const int32_t from = ServoGetPos(a_->address);
        if (!Velocity(away)) return Fail("did not answer");
        const double until = Deadline(limit);
        for (;;) {
            if (!Pause()) return Interrupt();
            if (!Read(ServoItemPos)) return Fail("did not answer");
            if ((VexoGetStat(a_->address) & SwitchBit()) == 0) break;
            const double moved = std::fabs(double(ServoGetPos(a_->address)) - from);
            if (moved > limit * std::fabs(a_->scale) || clock_.Now() > until)
                return Fail("stood on its home switch and did not leave it within " +
                            Mm(limit) + " mm");
        }
        if (!StopHere() || !Read(ServoItemPos)) return Fail("did not answer");
        const double clear = std::max(a_->backoff, kClearMm);
        const int32_t to = static_cast<int32_t>(ServoGetPos(a_->address) +
                                                away * std::llround(clear * std::fabs(a_->scale)));
        return MoveAndWait(to, clear);
    }

    // Toward the switch until the drive captures, which then does `onCapture`; false when
    // not found within `limit` mm (failing with `notFound`).
    bool Search(int toward, uint8_t onCapture, double limit, const std::string& notFound) {
        const int32_t from = ServoGetPos(a_->address);
        if (!Send([&] { return ServoSetHoming(a_->address, CaptureBit() | onCapture); }) ||
            !Velocity(toward))
            return Fail("did not answer");
        const double until = Deadline(limit);
        for (;;) {
            if (!Pause()) return Interrupt();
            if (!Read(ServoItemPos | ServoItemAux)) return Fail("did not answer");
            if (ServoGetAux(a_->address) & kAuxHomeCaptured) return true;
            const double moved = std::fabs(double(ServoGetPos(a_->address)) - from);
            if (moved > limit * std::fabs(a_->scale) || clock_.Now() > until)
                return Fail(notFound);
        }
    }

    bool HomeOne() {
        const uint8_t addr = a_->address;
        if (!Read(ServoItemPos | ServoItemAux)) return Fail("did not answer");
        Rates(a_->speed);
        // Counts grow toward the switch when the homing direction and the scale agree.
        const int toward = (a_->direction > 0) == (a_->scale > 0) ? 1 : -1;
        if (!Send([&] { return ServoSetHoming(addr, 0); }) ||
            !Send([&] { return ServoClearBits(addr); }))
            return Fail("did not answer");
        if (SwitchBit() != 0 && (VexoGetStat(addr) & SwitchBit()) && !MoveOff(-toward))
            return false;
        AxisHomed done;
        done.axis = a_->axis;
        done.address = addr;

        // The fast search: the drive brakes past the switch once it has captured.
        Report(HomingStep::Searching, done);
        const double travel = Length(*a_) * (1.0 + kSearchMargin) + kSearchExtraMm;
        if (!Search(toward, kCaptureBrakes, travel,
                    "no home switch found within " + Mm(Length(*a_)) + " mm"))
            return false;
        if (!Read(ServoItemHome)) return Fail("did not answer");
        const int32_t found = ServoGetHome(addr);

        // Back off the switch, then come back to it slowly.
        const double searchSpeed = a_->speed / 60.0;
        const double clear = kClearMm + searchSpeed * kCaptureLagSeconds;
        const double braked = searchSpeed * searchSpeed / 2.0 /
                              (a_->accel > 0.0 ? a_->accel : kHomingAccel);
        if (!MoveAndWait(static_cast<int32_t>(
                             found - toward * std::llround(clear * std::fabs(a_->scale))),
                         clear + braked))
            return false;
        if (SwitchBit() != 0 && (VexoGetStat(addr) & SwitchBit()) && !MoveOff(-toward))
            return false;
        if (!Send([&] { return ServoClearBits(addr); })) return Fail("did not answer");
        Rates(LatchSpeed(*a_));
        Report(HomingStep::Latching, done);
        const double latchLimit = kLatchSearchShare * std::max(clear, a_->backoff) + kClearMm;
        if (!Search(toward, kCaptureStops, latchLimit,
                    "lost its home switch on the slow pass (not found within " +
                        Mm(latchLimit) + " mm)"))
            return false;
        if (!StopHere() || !Read(ServoItemHome)) return Fail("did not answer");
        done.home = ServoGetHome(addr);
        done.zeroCounts = static_cast<int32_t>(done.home - std::llround(a_->position * a_->scale));
        Report(HomingStep::Latched, done);

        Rates(a_->speed);
        const int32_t back = static_cast<int32_t>(
            done.home - toward * std::llround(a_->backoff * std::fabs(a_->scale)));
        if (!MoveAndWait(back, a_->backoff)) return false;
        if (!Send([&] { return ServoClearBits(addr); })) return Fail("did not answer");
        done.counts = ServoGetPos(addr);
        done.machine = (done.counts - done.zeroCounts) / a_->scale;
        result_.axes.push_back(done);
        Report(HomingStep::Homed, done);
        return true;
    }

    const HomingSettings& s_;
    const std::function<bool()>& interrupted_;
    RunClock& clock_;
    const double scale_;
    const HomingAxis* a_ = nullptr;
    std::string label_;
    double speed_ = 1.0;  // mm/min of the moves
    int32_t vel_ = 1, acc_ = 1;
    HomingResult result_;
};

}  // namespace

double LatchSpeed(const HomingAxis& axis) {
    return axis.latchSpeed > 0.0 ? axis.latchSpeed : axis.speed * kLatchShare;
}

HomingResult HomeAxes(const HomingSettings& settings, const std::function<bool()>& interrupted) {
    return Homer(settings, interrupted).Run();
}

}  // namespace vexo::tool
