// Canned cycles as moves. The levels along the drilling axis: the clearance level (where the
// line starts, or R when that is higher), R (the retract plane just above the work) and the
// bottom. The tool goes from hole to hole at the clearance level of G98, or at R in G99.
#include "toolpath/gcode_cycles.h"

#include <algorithm>
#include <cmath>

#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

class Holes {
public:
    Holes(const CycleRequest& q, std::vector<CycleStep>& steps) : q_(q), steps_(steps), at_(q.start) {}

    void Rapid(const Point3& to) { Add(CycleStep::Rapid, to); }
    void Feed(const Point3& to) { Add(CycleStep::Feed, to); }
    void Dwell(double seconds) { steps_.push_back({CycleStep::Dwell, at_, seconds}); }

    // The point on the drilling axis at `level`, over the current position.
    Point3 Level(double level) const {
        Point3 p = at_;
        Coord(p, q_.n) = level;
        return p;
    }
    Point3 at() const { return at_; }

private:
    void Add(CycleStep::Kind kind, const Point3& to) {
        if (Distance(to, at_) > 1e-9) steps_.push_back({kind, to, 0.0});
        at_ = to;
    }

    const CycleRequest& q_;
    std::vector<CycleStep>& steps_;
    Point3 at_;
};

// The body of one hole, from R down and back to R (or only down, for those that leave at
// rapid from the bottom).
void Drill(const CycleRequest& q, Holes& h, double r, double bottom) {
    switch (q.code) {
        case 81:
            h.Feed(h.Level(bottom));
            break;
        case 82:
            h.Feed(h.Level(bottom));
            h.Dwell(q.dwell);
            break;
        case 85:
            h.Feed(h.Level(bottom));
            h.Feed(h.Level(r));
            break;
        case 89:
            h.Feed(h.Level(bottom));
            h.Dwell(q.dwell);
            h.Feed(h.Level(r));
            break;
        case 83: {
            // Out to R after every peck, back at rapid to just above the last depth.
            double depth = r;
            while (depth > bottom) {
                if (depth < r) h.Rapid(h.Level(std::min(depth + kPeckClearanceMm, r)));
                depth = std::max(depth - q.peck, bottom);
                h.Feed(h.Level(depth));
                if (depth > bottom) h.Rapid(h.Level(r));
            }
            break;
        }
        case 73: {
            // A short back-off after every peck to break the chip.
            double depth = r;
            while (depth > bottom) {
                depth = std::max(depth - q.peck, bottom);
                h.Feed(h.Level(depth));
                if (depth > bottom) h.Rapid(h.Level(std::min(depth + kPeckClearanceMm, r)));
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

bool ExpandCycle(const CycleRequest& q, std::vector<CycleStep>& steps, std::string& error) {
    steps.clear();
    const double startLevel = Coord(q.start, q.n);
    const double r = q.incremental ? startLevel + q.r : q.r;
    const double bottom = q.incremental ? r + q.depth : q.depth;
    if (bottom > r) {
        error = "the bottom of the hole (" + FormatFixed(bottom, 4) + " mm) is above R (" +
                FormatFixed(r, 4) + " mm)";
        return false;
    }
    if (q.repeats < 1 || q.repeats > kMaxRepeats) {
        error = "L" + std::to_string(q.repeats) + ": the holes of a line are a whole number from 1 to " +
                std::to_string(kMaxRepeats);
        return false;
    }
    if (q.code == 73 || q.code == 83) {
        if (!(q.peck > 0.0)) {
            error = "the peck depth Q must be above 0";
            return false;
        }
        if ((r - bottom) / q.peck > kMaxPecks) {
            error = "more than " + std::to_string(kMaxPecks) + " pecks of Q " +
                    FormatFixed(q.peck, 4) + " mm for a hole " + FormatFixed(r - bottom, 4) +
                    " mm deep";
            return false;
        }
    }
    if ((q.code == 82 || q.code == 89) && !(q.dwell >= 0.0)) {
        error = "the dwell P is not negative";
        return false;
    }

    Holes h(q, steps);
    // Below R, the tool first goes up to it; the clearance level is then R.
    double clear = startLevel;
    if (clear < r) {
        h.Rapid(h.Level(r));
        clear = r;
    }
    const double leave = q.retractToR ? r : clear;
    Point3 hole = q.start;
    for (int k = 0; k < q.repeats; ++k) {
        if (q.incremental) {
            if (q.hasA) Coord(hole, q.a) += q.posA;
            if (q.hasB) Coord(hole, q.b) += q.posB;
        } else {
            if (q.hasA) Coord(hole, q.a) = q.posA;
            if (q.hasB) Coord(hole, q.b) = q.posB;
        }
        Point3 over = h.at();
        Coord(over, q.a) = Coord(hole, q.a);
        Coord(over, q.b) = Coord(hole, q.b);
        h.Rapid(over);
        h.Rapid(h.Level(r));
        Drill(q, h, r, bottom);
        h.Rapid(h.Level(leave));
    }
    return true;
}

}  // namespace vexo::tool
