// Cutter radius compensation: the geometry of offset lines and arcs in the XY plane, their
// corners, and the refusals of paths the tool cannot follow without cutting into the part.
#include "toolpath/gcode_comp.h"

#include <cmath>
#include <numbers>

#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

constexpr double kEps = 1e-9;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct V2 {
    double x = 0.0, y = 0.0;
};
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator*(V2 a, double k) { return {a.x * k, a.y * k}; }
double Cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
double Dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double Len(V2 a) { return std::hypot(a.x, a.y); }
V2 Unit(V2 a) {
    const double l = Len(a);
    return l > 0.0 ? a * (1.0 / l) : V2{};
}
V2 Left(V2 a) { return {-a.y, a.x}; }
V2 XY(const Point3& p) { return {p.x, p.y}; }
Point3 WithXY(Point3 p, V2 v) {
    p.x = v.x;
    p.y = v.y;
    return p;
}

bool IsArc(const Move& m) { return m.type == MoveType::Arc; }
double Turn(const Move& m) { return m.normal.z > 0.0 ? 1.0 : -1.0; }

// The direction of travel at a point of the move, in the plane.
V2 TangentAt(const Move& m, const Point3& p) {
    if (!IsArc(m)) return Unit(XY(m.end) - XY(m.start));
    return Unit(Left(XY(p) - XY(m.center)) * Turn(m));
}

// The angle turned from a to b about c in the move's direction, 0 to 2 pi.
double AngleFrom(const Move& m, const Point3& a, const Point3& b) {
    const V2 ra = XY(a) - XY(m.center), rb = XY(b) - XY(m.center);
    double t = std::atan2(Cross(ra, rb), Dot(ra, rb)) * Turn(m);
    if (t < 0.0) t += kTwoPi;
    return t;
}

std::string Mm(double v) { return FormatFixed(v, 3) + " mm"; }

// Where two offset paths meet: a line (point, unit direction) or a circle (centre, radius),
// the crossing nearest `near`; false when they do not meet.
struct Path {
    bool circle = false;
    V2 p, d;  // a point and the direction (lines), the centre (circles)
    double r = 0.0;
};

bool Meet(const Path& a, const Path& b, V2 near, V2& at) {
    std::vector<V2> found;
    if (!a.circle && !b.circle) {
        const double den = Cross(a.d, b.d);
        if (std::fabs(den) < 1e-12) return false;
        const double t = Cross(b.p - a.p, b.d) / den;
        found.push_back(a.p + a.d * t);
    } else if (a.circle != b.circle) {
        const Path& line = a.circle ? b : a;
        const Path& c = a.circle ? a : b;
        const V2 f = line.p - c.p;
        const double bq = Dot(f, line.d), cq = Dot(f, f) - c.r * c.r;
        const double disc = bq * bq - cq;
        if (disc < -1e-12) return false;
        const double s = std::sqrt(std::max(disc, 0.0));
        found.push_back(line.p + line.d * (-bq - s));
        found.push_back(line.p + line.d * (-bq + s));
    } else {
        const V2 dc = b.p - a.p;
        const double d = Len(dc);
        if (d < 1e-12 || d > a.r + b.r + 1e-9 || d < std::fabs(a.r - b.r) - 1e-9) return false;
        const double x = (d * d + a.r * a.r - b.r * b.r) / (2.0 * d);
        const double h = std::sqrt(std::max(a.r * a.r - x * x, 0.0));
        const V2 u = dc * (1.0 / d), mid = a.p + u * x;
        found.push_back(mid + Left(u) * h);
        found.push_back(mid - Left(u) * h);
    }
    at = found.front();
    for (const V2& f : found)
        if (Len(f - near) < Len(at - near)) at = f;
    return true;
}

}  // namespace

void CutterComp::Start(int side, double radius, const Point3& at) {
    active_ = true;
    side_ = side >= 0 ? 1 : -1;
    radius_ = radius;
    last_ = at;
    pending_.reset();
    entry_ = false;
    after_.clear();
}

void CutterComp::Hold(ProgramItem item, std::vector<Item>& out) {
    Item i;
    i.move = false;
    i.other = std::move(item);
    (pending_ ? after_ : out).push_back(std::move(i));
}

// The moves along Z, actions and messages behind the waiting move, at its offset end.
void CutterComp::Release(std::vector<Item>& out) {
    for (Item& i : after_) {
        if (i.move) {
            i.m.start = last_;
            i.m.end = WithXY(i.m.end, XY(last_));
            last_ = i.m.end;
        }
        out.push_back(std::move(i));
    }
    after_.clear();
}

bool CutterComp::Add(const Move& m, std::vector<Item>& out, std::string& why) {
    Item item;
    item.m = m;
    if (!active_) {
        out.push_back(item);
        last_ = m.end;
        return true;
    }
    if (!IsArc(m) && Len(XY(m.end) - XY(m.start)) <= kEps) {
        // Along Z alone: where the tool stands in the plane, offset.
        if (pending_) {
            after_.push_back(item);
        } else {
            item.m.start = last_;
            item.m.end = WithXY(m.end, XY(last_));
            last_ = item.m.end;
            out.push_back(item);
        }
        return true;
    }
    if (IsArc(m) && std::fabs(std::fabs(m.normal.z) - 1.0) > kEps) {
        why = "cutter radius compensation offsets the path in the XY plane (G17) only";
        return false;
    }
    if (IsArc(m)) {
        const double r = Len(XY(m.start) - XY(m.center));
        if (r - side_ * Turn(m) * radius_ <= kEps) {
            why = "this arc's radius " + Mm(r) + " is not larger than the tool's radius " +
                  Mm(radius_) + " on its inside: the tool would cut into the part";
            return false;
        }
    }
    if (!pending_) {
        if (IsArc(m)) {
            why = "the first move after G41 or G42 (the entry) is a straight line, not an arc";
            return false;
        }
        pending_ = m;
        pendingStart_ = last_;
        entry_ = true;
        return true;
    }
    Point3 nextStart;
    if (!Corner(m, out, nextStart, why)) return false;
    pending_ = m;
    pendingStart_ = nextStart;
    return true;
}

// The waiting move ends where it meets `next`: handed on with what is held behind it, and
// `nextOut` starts where the offset path goes on.
bool CutterComp::Corner(const Move& next, std::vector<Item>& out, Point3& nextStart, std::string& why) {
    const Move& prog = *pending_;
    Move p = prog;
    p.start = pendingStart_;
    const Point3 k = p.end;  // the programmed corner
    const double r = radius_ * side_;
    const auto offsetAt = [&](const Move& m, const Point3& at) {
        return WithXY(at, XY(at) + Left(TangentAt(m, at)) * r);
    };
    const Point3 p2 = offsetAt(next, next.start);
    Item done;
    if (entry_) {
        if (Len(XY(prog.end) - XY(prog.start)) <= radius_ + kEps) {
            why = "the entry move (the first after G41 or G42) is not longer than the tool's "
                  "radius " + Mm(radius_) + ": there is no room to reach the offset path";
            return false;
        }
        entry_ = false;
        p.end = WithXY(p.end, XY(p2));
        done.m = p;
        out.push_back(done);
        last_ = p.end;
        Release(out);
        nextStart = WithXY(next.start, XY(last_));
        return true;
    }
    const Point3 p1 = offsetAt(prog, prog.end);
    const V2 t1 = TangentAt(prog, prog.end), t2 = TangentAt(next, next.start);
    const double cross = Cross(t1, t2), dot = Dot(t1, t2);
    if (Len(XY(p1) - XY(p2)) <= kEps) {
        p.end = p1;
        done.m = p;
        out.push_back(done);
        last_ = p.end;
        Release(out);
        nextStart = WithXY(next.start, XY(last_));
        return true;
    }
    if (side_ * cross < -1e-12 || (std::fabs(cross) <= 1e-12 && dot < 0.0)) {
        // Outside: round the programmed corner at the tool's radius.
        p.end = p1;
        done.m = p;
        out.push_back(done);
        last_ = p.end;
        Release(out);
        Item arc;
        arc.m = p;
        arc.m.type = MoveType::Arc;
        arc.m.start = last_;
        arc.m.end = WithXY(last_, XY(p2));
        arc.m.center = WithXY(last_, XY(k));
        arc.m.normal = {0, 0, -static_cast<double>(side_)};
        out.push_back(arc);
        last_ = arc.m.end;
        nextStart = WithXY(next.start, XY(last_));
        return true;
    }
    // Inside: both moves end where their offset paths cross.
    const auto pathOf = [&](const Move& m, const Point3& offsetPoint) {
        Path path;
        if (IsArc(m)) {
            path.circle = true;
            path.p = XY(m.center);
            path.r = Len(XY(offsetPoint) - XY(m.center));
        } else {
            path.p = XY(offsetPoint);
            path.d = TangentAt(m, m.start);
        }
        return path;
    };
    V2 x;
    const std::string tooShort = "the tool's radius " + Mm(radius_) +
                                 " does not fit this inside corner: the tool would cut into "
                                 "the part";
    if (!Meet(pathOf(prog, p1), pathOf(next, p2), XY(k), x)) {
        why = tooShort;
        return false;
    }
    // The crossing must lie on both offset moves: past the start of the waiting one, and
    // before the end of the next.
    const Point3 xp = WithXY(k, x);
    const Point3 nextEnd = offsetAt(next, next.end);
    bool fits = true;
    if (IsArc(p)) {
        const bool full = Len(XY(p.start) - XY(p1)) <= kEps;
        fits = full || AngleFrom(p, p.start, xp) <= AngleFrom(p, p.start, p1) + 1e-9;
    } else {
        fits = Dot(x - XY(p.start), t1) >= -kEps;
    }
    if (IsArc(next)) {
        const bool full = Len(XY(next.start) - XY(next.end)) <= kEps;
        fits = fits && (full || AngleFrom(next, p2, xp) <= AngleFrom(next, p2, nextEnd) + 1e-9);
    } else {
        fits = fits && Dot(x - XY(p2), t2) <= Len(XY(nextEnd) - XY(p2)) + kEps;
    }
    if (!fits) {
        why = tooShort + " (a move here is shorter than the radius)";
        return false;
    }
    p.end = WithXY(p.end, x);
    done.m = p;
    // An arc left with nothing of it (the crossing at its start) is not a full turn.
    if (!(IsArc(p) && Len(x - XY(p.start)) <= kEps)) {
        out.push_back(done);
        last_ = p.end;
    }
    Release(out);
    nextStart = WithXY(next.start, x);
    return true;
}

bool CutterComp::Finish(std::vector<Item>& out, std::string& /*why*/) {
    if (pending_) {
        Move p = *pending_;
        const V2 t = TangentAt(p, p.end);
        p.start = pendingStart_;
        p.end = WithXY(p.end, XY(p.end) + Left(t) * (radius_ * side_));
        Item done;
        done.m = p;
        out.push_back(done);
        last_ = p.end;
        Release(out);
    }
    active_ = false;
    entry_ = false;
    pending_.reset();
    return true;
}

}  // namespace vexo::tool
