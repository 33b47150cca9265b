// The G-code reader: one pass over the file's lines, keeping the modal state (motion mode,
// plane, absolute or incremental distances, units, feedrate) and emitting a Move for every
// line that moves the tool.
#include "gcode.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace vexo::tool {

namespace {

constexpr double kMmPerInch = 25.4;
// Numbers beyond this are typing errors, not coordinates.
constexpr double kLargestNumber = 1e7;
// Two points closer than this (mm) are one point.
constexpr double kSamePoint = 1e-9;
// An R arc whose chord exceeds its diameter by less than this (mm) is taken as a half circle.
constexpr double kRadiusSlack = 1e-6;

using Vec = std::array<double, 3>;

Vec ToVec(const Point3& p) { return {p.x, p.y, p.z}; }
Point3 ToPoint(const Vec& v) { return {v[0], v[1], v[2]}; }

double Dist(const Vec& a, const Vec& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// One letter and its number, as written on the line.
struct Word {
    char letter;
    double value;
    std::string text;  // the word as written, for messages
};

// The plane of an arc: the axes spanning it, in the order whose cross product is the
// normal, and the axis of the normal (0 X, 1 Y, 2 Z).
struct Plane {
    int code;     // 17, 18 or 19
    int a, b, n;
    char offsetA, offsetB, offsetOut;  // centre offset letters along a, b and the normal
    const char* name;
};

constexpr Plane kPlanes[] = {
    {17, 0, 1, 2, 'I', 'J', 'K', "XY plane (G17)"},
    {18, 2, 0, 1, 'K', 'I', 'J', "XZ plane (G18)"},
    {19, 1, 2, 0, 'J', 'K', 'I', "YZ plane (G19)"},
};

const Plane& PlaneOf(int code) {
    for (const Plane& p : kPlanes)
        if (p.code == code) return p;
    return kPlanes[0];
}

int AxisOfLetter(char c) {
    switch (c) {
        case 'X': case 'I': return 0;
        case 'Y': case 'J': return 1;
        case 'Z': case 'K': return 2;
        default: return -1;
    }
}

// The modal state carried from line to line.
struct Modal {
    int motion = -1;  // 0 to 3; -1 before the first motion G-code
    int plane = 17;
    bool absolute = true;
    double mmPerUnit = 1.0;
    double feed = 0.0;  // millimetres per minute
    Vec pos{};
};

// Removes comments: "(...)" anywhere and everything after ';'. False for a parenthesis that
// is not closed on the line.
bool StripComments(std::string_view line, std::string& code, std::string& error) {
    code.clear();
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ';') break;
        if (c == '(') {
            const size_t close = line.find(')', i + 1);
            if (close == std::string_view::npos) {
                error = "comment not closed: missing ')'";
                return false;
            }
            code.push_back(' ');
            i = close;
            continue;
        }
        code.push_back(c);
    }
    return true;
}

// Splits a line into words: a letter, optional blanks, then a number with an optional sign
// and decimal point.
bool SplitWords(const std::string& code, std::vector<Word>& words, std::string& error) {
    words.clear();
    size_t i = 0;
    const size_t n = code.size();
    auto skipBlanks = [&] {
        while (i < n && (code[i] == ' ' || code[i] == '\t')) ++i;
    };
    for (;;) {
        skipBlanks();
        if (i >= n) return true;
        const unsigned char lc = static_cast<unsigned char>(code[i]);
        if (!std::isalpha(lc)) {
            error = std::string("unexpected character '") + code[i] + "'";
            if (!std::isprint(lc)) error = "unexpected character (byte " + std::to_string(lc) + ")";
            return false;
        }
        const char letter = static_cast<char>(std::toupper(lc));
        ++i;
        skipBlanks();
        std::string digits;
        if (i < n && (code[i] == '+' || code[i] == '-')) digits.push_back(code[i++]);
        bool anyDigit = false, point = false;
        while (i < n) {
            const char c = code[i];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                anyDigit = true;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                break;
            }
            digits.push_back(c);
            ++i;
        }
        if (!anyDigit) {
            error = std::string(1, letter) + " word without a number";
            return false;
        }
        const double value = std::strtod(digits.c_str(), nullptr);
        if (!std::isfinite(value) || std::fabs(value) > kLargestNumber) {
            error = std::string(1, letter) + digits + ": number out of range";
            return false;
        }
        words.push_back({letter, value, std::string(1, letter) + digits});
    }
}

// The G-codes this reader knows, with the modal group each belongs to.
enum Group { kMotion, kPlaneGroup, kDistance, kUnits, kGroups };

bool GroupOfG(double value, int& code, Group& group) {
    if (value != std::floor(value)) return false;
    code = static_cast<int>(value);
    switch (code) {
        case 0: case 1: case 2: case 3: group = kMotion; return true;
        case 17: case 18: case 19: group = kPlaneGroup; return true;
        case 20: case 21: group = kUnits; return true;
        case 90: case 91: group = kDistance; return true;
        default: return false;
    }
}

class Reader {
public:
    explicit Reader(const GcodeOptions& options) {
        state_.pos = ToVec(options.start);
        state_.feed = options.defaultFeed > 0.0 && std::isfinite(options.defaultFeed)
                          ? options.defaultFeed
                          : 0.0;
        result_.program.start = options.start;
    }

    GcodeResult Run(std::string_view text) {
        int lineNo = 0;
        size_t at = 0;
        while (at <= text.size() && !ended_) {
            size_t eol = text.find('\n', at);
            if (eol == std::string_view::npos) eol = text.size();
            std::string_view line = text.substr(at, eol - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++lineNo;
            std::string error;
            if (!Line(line, lineNo, error)) {
                result_.error = GcodeError{lineNo, error};
                result_.errors.push_back(*result_.error);
                break;
            }
            if (eol == text.size()) break;
            at = eol + 1;
        }
        return std::move(result_);
    }

private:
    bool Line(std::string_view raw, int lineNo, std::string& error) {
        std::string code;
        if (!StripComments(raw, code, error)) return false;
        // A tape marker line: only '%' and blanks.
        if (code.find_first_not_of(" \t") != std::string::npos &&
            code.find_first_not_of(" \t%") == std::string::npos)
            return true;
        std::vector<Word> words;
        if (!SplitWords(code, words, error)) return false;

        int gOf[kGroups];
        std::string gText[kGroups];
        for (int& g : gOf) g = -1;
        const Word* given[26] = {};
        bool endProgram = false;

        for (const Word& w : words) {
            switch (w.letter) {
                case 'G': {
                    int g;
                    Group group;
                    if (!GroupOfG(w.value, g, group)) {
                        error = "unsupported G-code " + w.text;
                        return false;
                    }
                    if (gOf[group] >= 0) {
                        error = "conflicting G-codes " + gText[group] + " and " + w.text;
                        return false;
                    }
                    gOf[group] = g;
                    gText[group] = w.text;
                    break;
                }
                case 'M':
                    if (w.value == 2 || w.value == 30) {
                        endProgram = true;
                        break;
                    }
                    error = "unsupported M-code " + w.text;
                    return false;
                case 'N':
                    break;  // a line number: no meaning of its own
                case 'X': case 'Y': case 'Z': case 'I': case 'J': case 'K': case 'R': case 'F': {
                    const Word*& slot = given[w.letter - 'A'];
                    if (slot != nullptr) {
                        error = std::string("two ") + w.letter + " words on one line";
                        return false;
                    }
                    slot = &w;
                    break;
                }
                default:
                    error = "unsupported word " + w.text;
                    return false;
            }
        }

        // The line's settings apply to its own coordinates.
        if (gOf[kUnits] >= 0) state_.mmPerUnit = gOf[kUnits] == 20 ? kMmPerInch : 1.0;
        if (gOf[kPlaneGroup] >= 0) state_.plane = gOf[kPlaneGroup];
        if (gOf[kDistance] >= 0) state_.absolute = gOf[kDistance] == 90;
        if (const Word* f = given['F' - 'A']) {
            if (!(f->value > 0.0)) {
                error = "feedrate " + f->text + " must be above 0";
                return false;
            }
            state_.feed = f->value * state_.mmPerUnit;
        }
        if (gOf[kMotion] >= 0) state_.motion = gOf[kMotion];

        const bool axisWords = given['X' - 'A'] || given['Y' - 'A'] || given['Z' - 'A'];
        const bool arcWords =
            given['I' - 'A'] || given['J' - 'A'] || given['K' - 'A'] || given['R' - 'A'];
        if (axisWords || arcWords) {
            if (state_.motion < 0) {
                error = "coordinates without a motion mode (G0, G1, G2 or G3)";
                return false;
            }
            if (arcWords && state_.motion < 2) {
                for (char c : {'I', 'J', 'K', 'R'})
                    if (given[c - 'A']) {
                        error = given[c - 'A']->text + " outside an arc (G2 or G3)";
                        return false;
                    }
            }
            if (!Motion(given, lineNo, error)) return false;
        }
        if (endProgram) ended_ = true;
        return true;
    }

    bool Motion(const Word* const* given, int lineNo, std::string& error) {
        Vec target = state_.pos;
        for (char c : {'X', 'Y', 'Z'}) {
            const Word* w = given[c - 'A'];
            if (w == nullptr) continue;
            const int axis = AxisOfLetter(c);
            const double v = w->value * state_.mmPerUnit;
            target[axis] = state_.absolute ? v : state_.pos[axis] + v;
        }
        if (state_.feed <= 0.0) {
            error = "no feedrate in force: give an F word (or a default feed)";
            return false;
        }

        Move m;
        m.start = ToPoint(state_.pos);
        m.end = ToPoint(target);
        m.feed = state_.feed / 60.0;
        m.line = lineNo;

        if (state_.motion <= 1) {
            m.type = MoveType::Line;
            m.rapid = state_.motion == 0;
            if (Dist(state_.pos, target) <= kSamePoint) return true;
        } else if (!Arc(given, target, m, error)) {
            return false;
        }
        result_.program.moves.push_back(m);
        state_.pos = target;
        return true;
    }

    bool Arc(const Word* const* given, const Vec& target, Move& m, std::string& error) {
        const Plane& pl = PlaneOf(state_.plane);
        const Vec& s = state_.pos;
        if (std::fabs(target[pl.n] - s[pl.n]) > kSamePoint) {
            error = std::string("helical arcs are not supported: ") + "XYZ"[pl.n] +
                    " changes during an arc in the " + pl.name;
            return false;
        }
        if (given[pl.offsetOut - 'A']) {
            error = given[pl.offsetOut - 'A']->text + " is not a centre offset in the " + pl.name;
            return false;
        }
        const Word* r = given['R' - 'A'];
        const Word* oa = given[pl.offsetA - 'A'];
        const Word* ob = given[pl.offsetB - 'A'];
        if (r != nullptr && (oa != nullptr || ob != nullptr)) {
            error = "an arc takes either R or centre offsets, not both";
            return false;
        }
        if (r == nullptr && oa == nullptr && ob == nullptr) {
            error = std::string("arc without a centre: give ") + pl.offsetA + "/" + pl.offsetB +
                    " offsets or R";
            return false;
        }

        const bool ccw = state_.motion == 3;
        Vec c = s;
        if (r != nullptr) {
            // The centre lies on the chord's perpendicular bisector; a positive R takes the
            // short way round, a negative one the long way.
            const double radius = r->value * state_.mmPerUnit;
            const double ca = target[pl.a] - s[pl.a], cb = target[pl.b] - s[pl.b];
            const double d = std::hypot(ca, cb);
            if (d <= kSamePoint) {
                error = "an R arc cannot end where it starts: give centre offsets for a full circle";
                return false;
            }
            if (radius == 0.0) {
                error = "arc radius " + r->text + " is zero";
                return false;
            }
            double h2 = radius * radius - d * d / 4.0;
            if (h2 < 0.0) {
                if (d / 2.0 - std::fabs(radius) > kRadiusSlack) {
                    error = "arc radius " + r->text + " is less than half the distance to its end";
                    return false;
                }
                h2 = 0.0;
            }
            double h = std::sqrt(h2);
            if (!ccw) h = -h;
            if (radius < 0.0) h = -h;
            // (-cb, ca) points to the left of the chord: the centre side of a short
            // counter-clockwise arc.
            c[pl.a] = (s[pl.a] + target[pl.a]) / 2.0 - h * cb / d;
            c[pl.b] = (s[pl.b] + target[pl.b]) / 2.0 + h * ca / d;
        } else {
            if (oa) c[pl.a] = s[pl.a] + oa->value * state_.mmPerUnit;
            if (ob) c[pl.b] = s[pl.b] + ob->value * state_.mmPerUnit;
            if (Dist(c, s) <= kSamePoint) {
                error = "arc radius is zero: the centre is the start point";
                return false;
            }
        }

        Vec normal{};
        normal[pl.n] = ccw ? 1.0 : -1.0;
        m.type = MoveType::Arc;
        m.center = ToPoint(c);
        m.normal = ToPoint(normal);
        return true;
    }

    Modal state_;
    GcodeResult result_;
    bool ended_ = false;
};

// The frame of an arc: unit vectors u from the centre to the start and v along the start
// direction of travel, the radius and the angle swept counter-clockwise about the normal.
struct ArcGeometry {
    Vec c, u, v;
    double radius, sweep;
};

ArcGeometry ArcOf(const Move& m) {
    ArcGeometry g;
    g.c = ToVec(m.center);
    const Vec s = ToVec(m.start), e = ToVec(m.end), n = ToVec(m.normal);
    g.radius = Dist(s, g.c);
    for (int i = 0; i < 3; ++i) g.u[i] = g.radius > 0.0 ? (s[i] - g.c[i]) / g.radius : 0.0;
    g.v = {n[1] * g.u[2] - n[2] * g.u[1], n[2] * g.u[0] - n[0] * g.u[2],
           n[0] * g.u[1] - n[1] * g.u[0]};
    double eu = 0.0, ev = 0.0;
    for (int i = 0; i < 3; ++i) {
        eu += (e[i] - g.c[i]) * g.u[i];
        ev += (e[i] - g.c[i]) * g.v[i];
    }
    double theta = std::atan2(ev, eu);
    // An end in the start's direction is a full turn, as the planner takes it.
    if (std::fabs(theta) < 0.001) theta = 2.0 * std::numbers::pi - theta;
    if (theta < 0.0) theta += 2.0 * std::numbers::pi;
    g.sweep = theta;
    return g;
}

}  // namespace

GcodeResult ParseGcode(std::string_view text, const GcodeOptions& options) {
    return Reader(options).Run(text);
}

double MoveLength(const Move& move) {
    if (move.type == MoveType::Line) return Dist(ToVec(move.start), ToVec(move.end));
    const ArcGeometry g = ArcOf(move);
    return g.radius * g.sweep;
}

void SampleMove(const Move& move, std::vector<Point3>& out) {
    out.push_back(move.start);
    if (move.type == MoveType::Line) {
        out.push_back(move.end);
        return;
    }
    const ArcGeometry g = ArcOf(move);
    // About three degrees per step.
    const int steps = std::max(2, static_cast<int>(std::ceil(g.sweep / 0.05)));
    for (int k = 1; k < steps; ++k) {
        const double t = g.sweep * k / steps;
        const double ca = g.radius * std::cos(t), sb = g.radius * std::sin(t);
        out.push_back({g.c[0] + ca * g.u[0] + sb * g.v[0], g.c[1] + ca * g.u[1] + sb * g.v[1],
                       g.c[2] + ca * g.u[2] + sb * g.v[2]});
    }
    out.push_back(move.end);
}

}  // namespace vexo::tool
