// The SVG writer: one panel per view, each with a grid at round numbers, tick labels and
// axis names, and the series drawn as polylines on it; marks on the path; time panels.
#include "report/svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

// Page layout in SVG pixels.
constexpr double kPlotWidth = 600.0;
constexpr double kMinPlotHeight = 160.0;
constexpr double kMaxPlotHeight = 600.0;
constexpr double kLeft = 70.0;    // room for the vertical tick labels
constexpr double kRight = 20.0;
constexpr double kPanelTop = 30.0;
constexpr double kPanelBottom = 50.0;  // tick labels and the horizontal axis name
constexpr double kHeader = 70.0;       // title and legend
constexpr double kTimePanelHeight = 150.0;
// A polyline with more points than this is thinned for drawing: points closer than a
// fraction of a pixel to the line through their neighbours add nothing to the picture.
constexpr size_t kThinAbove = 2400;
constexpr double kThinPixels = 0.25;
constexpr size_t kThinWindow = 64;
// Marks of one kind closer together than this many pixels are drawn once.
constexpr double kMarkSpacing = 4.0;
// The frame's drawing: the work zeros and the machine's travel.
constexpr const char* kZeroColor = "#333333";
constexpr const char* kTravelColor = "#9a9a9a";

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML text.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out.push_back(c);
        }
    }
    return out;
}

std::string F(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string Label(double v, double step) {
    char buf[32];
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    if (std::fabs(v) < step * 1e-6) v = 0.0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A round step (1, 2 or 5 times a power of ten) giving about `count` intervals.
double NiceStep(double range, int count) {
    const double raw = range / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10.0 * mag;
}

struct Range {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void Add(double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool Empty() const { return lo > hi; }
    double Span() const { return hi - lo; }
    // Widens to at least minSpan and pads by a twentieth on each side.
    void Frame(double minSpan) {
        if (Empty()) lo = hi = 0.0;
        if (Span() < minSpan) {
            const double mid = (lo + hi) / 2.0;
            lo = mid - minSpan / 2.0;
            hi = mid + minSpan / 2.0;
        }
        const double pad = Span() / 20.0;
        lo -= pad;
        hi += pad;
    }
};

struct Pixel {
    double x, y;
};

// Thinning in pixels, in one pass: from each kept point, the line reaches as far ahead as it
// can (up to kThinWindow points) while every point it passes over lies within `tol` of it.
// Linear in the points whatever the path's shape.
std::vector<Pixel> Thin(const std::vector<Pixel>& in, double tol) {
    if (in.size() <= kThinAbove) return in;
    const auto within = [&](size_t a, size_t b) {
        const double dx = in[b].x - in[a].x, dy = in[b].y - in[a].y;
        const double len = std::hypot(dx, dy);
        for (size_t k = a + 1; k < b; ++k) {
            const double ex = in[k].x - in[a].x, ey = in[k].y - in[a].y;
            const double d = len > 1e-12 ? std::fabs(ex * dy - ey * dx) / len : std::hypot(ex, ey);
            // A point beyond either end is not on the line either.
            const double along = len > 1e-12 ? (ex * dx + ey * dy) / len : 0.0;
            if (d > tol || along < -tol || along > len + tol) return false;
        }
        return true;
    };
    std::vector<Pixel> out{in.front()};
    size_t a = 0;
    while (a + 1 < in.size()) {
        size_t b = a + 1;
        while (b + 1 < in.size() && b + 1 - a <= kThinWindow && within(a, b + 1)) ++b;
        out.push_back(in[b]);
        a = b;
    }
    return out;
}

std::string PolylinePoints(const std::vector<Pixel>& pts) {
    std::string out;
    out.reserve(pts.size() * 14);
    for (size_t k = 0; k < pts.size(); ++k) {
        if (k > 0) out.push_back(' ');
        out += F(pts[k].x) + "," + F(pts[k].y);
    }
    return out;
}

const char* MarkColor(PlotMark::Kind kind) {
    return kind == PlotMark::Kind::Stop ? "#c0392b" : "#e69500";
}

// A stop as a circle, a slowed move as a diamond, each with its reason as a tooltip.
std::string MarkShape(const PlotMark& m, double x, double y) {
    std::string out;
    const std::string tip = "<title>line " + std::to_string(m.line) + ": " + Escape(m.why) +
                            "</title>";
    if (m.kind == PlotMark::Kind::Stop) {
        out += "<circle class=\"stop\" cx=\"" + F(x) + "\" cy=\"" + F(y) +
               "\" r=\"3.5\" fill=\"none\" stroke=\"" + MarkColor(m.kind) +
               "\" stroke-width=\"1.5\">" + tip + "</circle>\n";
    } else {
        out += "<polygon class=\"slowed\" points=\"" + F(x) + "," + F(y - 4) + " " + F(x + 4) +
               "," + F(y) + " " + F(x) + "," + F(y + 4) + " " + F(x - 4) + "," + F(y) +
               "\" fill=\"" + MarkColor(m.kind) + "\" fill-opacity=\"0.7\">" + tip +
               "</polygon>\n";
    }
    return out;
}

// One view of the path: the horizontal and vertical axes it shows.
struct View {
    int h, v;  // 0 X, 1 Y, 2 Z
    const char* name;
};

// What a plot says of its frame and draws besides the path, in the coordinates the reader
// hands out (the pixels' own): the line under the title, the offset taken off for the tick
// labels (those of the file's work coordinates, where it keeps to one frame), the work zeros
// and the travel.
struct FrameDrawing {
    std::string words;
    Point3 labelOffset;
    std::vector<std::pair<Point3, std::string>> zeros;  // where, and the system's name
    Travel travel{};

    // Both axes of a view have a travel: it is drawn.
    bool HasTravel(const View& v) const {
        return travel[size_t(v.h)].has_value() && travel[size_t(v.v)].has_value();
    }
    // The zeros and the travel widen a view's ranges: they are always in the picture.
    void Widen(const View& v, Range& rh, Range& rv) const {
        for (const auto& z : zeros) {
            rh.Add(Coord(z.first, v.h));
            rv.Add(Coord(z.first, v.v));
        }
        if (!HasTravel(v)) return;
        for (double t : *travel[size_t(v.h)]) rh.Add(t);
        for (double t : *travel[size_t(v.v)]) rv.Add(t);
    }
};

std::string MachinePoint(const Point3& p) {
    return "X " + FormatFixed(p.x, 3) + " Y " + FormatFixed(p.y, 3) + " Z " + FormatFixed(p.z, 3);
}

FrameDrawing DrawingOf(const PlotFrame& f) {
    FrameDrawing d;
    const bool homed = f.machine.homed;
    const std::vector<WorkFrame>& seen = f.moves.Seen();
    if (homed) d.travel = f.machine.travel;
    if (f.moves.Uniform()) {
        const WorkFrame w = seen.empty() ? f.machine.start : seen.front();
        d.labelOffset = w.offset;
        d.zeros.emplace_back(w.offset, WorkFrameName(w));
        d.words = "In " + WorkWords(w, homed) +
                  (homed ? ": its zero is at machine " + MachinePoint(w.offset) + "."
                         : "; the machine is not homed: its coordinates are not known.");
        return d;
    }
    // The file changes frames: no one work frame holds, so the picture keeps the reader's.
    std::string names;
    for (const WorkFrame& w : seen) {
        const std::string name = WorkFrameName(w);
        d.zeros.emplace_back(w.offset, name);
        names += (names.empty() ? "" : ", ") + name;
    }
    d.words = homed ? "In machine coordinates: the file moves in " + names +
                          ", whose zeros are marked."
                    : "In the file's coordinates (G54) without its G92 offsets: it moves in " +
                          names + ", whose zeros are marked; the machine is not homed.";
    return d;
}

// Where a view's panel lies on the page and how millimetres map onto it: the same scale on
// both axes where the page allows it, so that circles stay round. The tick labels read
// `offH` and `offV` less than the coordinates they stand at.
struct ViewFrame {
    View view{0, 1, "X-Y"};
    Range rh, rv;
    double sx = 1.0, sy = 1.0, height = kMinPlotHeight, x0 = kLeft, y0 = kPanelTop;
    double offH = 0.0, offV = 0.0;

    bool Maps(const Point3& p) const {
        return std::isfinite(Coord(p, view.h)) && std::isfinite(Coord(p, view.v));
    }
    Pixel At(const Point3& p) const {
        return {x0 + (Coord(p, view.h) - rh.lo) * sx, y0 + height - (Coord(p, view.v) - rv.lo) * sy};
    }
};

// The frame of a view showing the ranges rh and rv (padded) with its panel at `top`, and
// what `drawing` adds to it.
ViewFrame MakeFrame(const View& view, Range rh, Range rv, double top,
                    const FrameDrawing* drawing = nullptr) {
    if (drawing) drawing->Widen(view, rh, rv);
    const double minSpan = std::max({rh.Empty() ? 0.0 : rh.Span(), rv.Empty() ? 0.0 : rv.Span(), 1.0}) / 50.0;
    rh.Frame(minSpan);
    rv.Frame(minSpan);
    ViewFrame f;
    f.view = view;
    f.rh = rh;
    f.rv = rv;
    f.sx = kPlotWidth / rh.Span();
    f.height = std::clamp(rv.Span() * f.sx, kMinPlotHeight, kMaxPlotHeight);
    f.sy = f.height / rv.Span();
    f.y0 = top + kPanelTop;
    if (drawing) {
        f.offH = Coord(drawing->labelOffset, view.h);
        f.offV = Coord(drawing->labelOffset, view.v);
    }
    return f;
}

// One mark of a kind per few pixels: the first one there.
class MarkCells {
public:
    bool Take(PlotMark::Kind kind, const Pixel& p) {
        return taken_.emplace(static_cast<int>(kind), std::lround(p.x / kMarkSpacing),
                              std::lround(p.y / kMarkSpacing)).second;
    }

private:
    std::set<std::tuple<int, long, long>> taken_;
};

struct DrawnMark {
    PlotMark mark;
    Pixel at;
};

// A work zero: a cross in a ring, its system named beside it.
std::string ZeroShape(double x, double y, const std::string& name, bool legend = false) {
    const std::string cls = legend ? "legend-work-zero" : "work-zero";
    const auto line = [](double x1, double y1, double x2, double y2) {
        return "<line x1=\"" + F(x1) + "\" y1=\"" + F(y1) + "\" x2=\"" + F(x2) + "\" y2=\"" +
               F(y2) + "\"/>";
    };
    std::string out = "<g class=\"" + cls + "\" stroke=\"" + kZeroColor + "\" stroke-width=\"1.2\">";
    out += line(x - 7, y, x + 7, y) + line(x, y - 7, x, y + 7);
    out += "<circle cx=\"" + F(x) + "\" cy=\"" + F(y) + "\" r=\"3.5\" fill=\"none\"/></g>\n";
    if (!legend && !name.empty())
        out += "<text x=\"" + F(x + 6) + "\" y=\"" + F(y - 6) + "\" class=\"work-zero-name\">" +
               Escape(name) + "</text>\n";
    return out;
}

std::string TravelRect(double x, double y, double w, double h, const char* cls) {
    return "<rect class=\"" + std::string(cls) + "\" x=\"" + F(x) + "\" y=\"" + F(y) +
           "\" width=\"" + F(w) + "\" height=\"" + F(h) + "\" fill=\"none\" stroke=\"" +
           kTravelColor + "\" stroke-width=\"1.5\" stroke-dasharray=\"8 4\"/>\n";
}

// The pixels of a series in a view, a run of them for each unbroken stretch.
using PixelRuns = std::vector<std::vector<Pixel>>;

// A view's panel: its frame, grid, tick labels and axis names, the travel and the work
// zeros, the series as polylines (each already in pixels) and the marks.
std::string PanelText(const ViewFrame& f, const std::string& unit,
                      const std::vector<std::pair<const PlotSeries*, PixelRuns>>& lines,
                      const std::vector<DrawnMark>& marks, const FrameDrawing* drawing) {
    const View& view = f.view;
    const double x0 = f.x0, y0 = f.y0, height = f.height;
    const auto px = [&](double v) { return x0 + (v - f.rh.lo) * f.sx; };
    const auto py = [&](double v) { return y0 + height - (v - f.rv.lo) * f.sy; };
    const char axisName[3] = {'X', 'Y', 'Z'};

    std::string out;
    out += "<g class=\"view\" id=\"view-" + std::string(view.name) + "\">\n";
    out += "<text x=\"" + F(x0) + "\" y=\"" + F(y0 - 10) + "\" class=\"view-title\">" +
           std::string(view.name) + " view</text>\n";
    out += "<rect x=\"" + F(x0) + "\" y=\"" + F(y0) + "\" width=\"" + F(kPlotWidth) +
           "\" height=\"" + F(height) + "\" fill=\"white\" stroke=\"#888\"/>\n";

    // Grid lines and tick labels at round numbers of the coordinates the labels read.
    const Range& rh = f.rh;
    const Range& rv = f.rv;
    const double stepH = NiceStep(rh.Span(), 8), stepV = NiceStep(rv.Span(), 6);
    for (double t = std::ceil((rh.lo - f.offH) / stepH) * stepH; t <= rh.hi - f.offH; t += stepH) {
        const double x = px(t + f.offH);
        out += "<line x1=\"" + F(x) + "\" y1=\"" + F(y0) + "\" x2=\"" + F(x) +
               "\" y2=\"" + F(y0 + height) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(x) + "\" y=\"" + F(y0 + height + 16) +
               "\" text-anchor=\"middle\" class=\"tick\">" + Label(t, stepH) + "</text>\n";
    }
    for (double v = std::ceil((rv.lo - f.offV) / stepV) * stepV; v <= rv.hi - f.offV; v += stepV) {
        const double y = py(v + f.offV);
        out += "<line x1=\"" + F(x0) + "\" y1=\"" + F(y) + "\" x2=\"" + F(x0 + kPlotWidth) +
               "\" y2=\"" + F(y) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(x0 - 6) + "\" y=\"" + F(y + 4) +
               "\" text-anchor=\"end\" class=\"tick\">" + Label(v, stepV) + "</text>\n";
    }
    out += "<text x=\"" + F(x0 + kPlotWidth / 2) + "\" y=\"" + F(y0 + height + 38) +
           "\" text-anchor=\"middle\" class=\"axis\">" + axisName[view.h] + " (" +
           Escape(unit) + ")</text>\n";
    out += "<text x=\"" + F(x0 - 52) + "\" y=\"" + F(y0 + height / 2) +
           "\" text-anchor=\"middle\" class=\"axis\" transform=\"rotate(-90 " + F(x0 - 52) +
           " " + F(y0 + height / 2) + ")\">" + axisName[view.v] + " (" + Escape(unit) +
           ")</text>\n";

    if (drawing) {
        if (drawing->HasTravel(view)) {
            const auto& th = *drawing->travel[size_t(view.h)];
            const auto& tv = *drawing->travel[size_t(view.v)];
            out += TravelRect(px(th[0]), py(tv[1]), (th[1] - th[0]) * f.sx,
                              (tv[1] - tv[0]) * f.sy, "travel");
        }
        for (const auto& [at, name] : drawing->zeros) {
            if (!f.Maps(at)) continue;
            const Pixel p = f.At(at);
            // A zero the frame was not set for (a system the file takes up later) may lie
            // outside the panel.
            if (p.x >= x0 && p.x <= x0 + kPlotWidth && p.y >= y0 && p.y <= y0 + height)
                out += ZeroShape(p.x, p.y, name);
        }
    }
    for (const auto& [s, runs] : lines)
        for (const std::vector<Pixel>& pts : runs) {
            if (pts.empty()) continue;
            out += "<polyline class=\"" + Escape(s->id) + "\" fill=\"none\" stroke=\"" +
                   Escape(s->color) + "\" stroke-width=\"" + (s->dashed ? "1.5" : "2.5") + "\"";
            if (s->dashed) out += " stroke-dasharray=\"5 3\"";
            out += " points=\"" + PolylinePoints(pts) + "\"/>\n";
        }
    for (const DrawnMark& m : marks) out += MarkShape(m.mark, m.at.x, m.at.y);
    out += "</g>\n";
    return out;
}

// A panel of a whole record: framed on its points (and on what `drawing` adds), each
// series thinned.
std::string Panel(const std::vector<PlotSeries>& series, const std::vector<PlotMark>& marks,
                  const View& view, double top, const std::string& unit,
                  const FrameDrawing* drawing, double& height) {
    Range rh, rv;
    for (const PlotSeries& s : series)
        for (const Point3& p : s.points) {
            rh.Add(Coord(p, view.h));
            rv.Add(Coord(p, view.v));
        }
    const ViewFrame f = MakeFrame(view, rh, rv, top, drawing);
    height = f.height;
    std::vector<std::pair<const PlotSeries*, PixelRuns>> lines;
    for (const PlotSeries& s : series) {
        PixelRuns runs(1);
        for (const Point3& p : s.points) {
            if (f.Maps(p)) {
                runs.back().push_back(f.At(p));
            } else if (!runs.back().empty()) {
                runs.emplace_back();  // a break
            }
        }
        for (std::vector<Pixel>& run : runs) run = Thin(run, kThinPixels);
        lines.emplace_back(&s, std::move(runs));
    }
    MarkCells cells;
    std::vector<DrawnMark> drawn;
    for (const PlotMark& m : marks) {
        if (!f.Maps(m.at)) continue;
        const Pixel p = f.At(m.at);
        if (cells.Take(m.kind, p)) drawn.push_back({m, p});
    }
    return PanelText(f, unit, lines, drawn, drawing);
}

}  // namespace

namespace {

struct LegendItem {
    std::string label, color;
    bool dashed = false;
    // 0 a line, 1 a stop's circle, 2 a slowed move's diamond, 3 a work zero, 4 the travel
    int shape = 0;
};

// The legend's rows: items left to right, a new row where the next would pass the panels'
// right edge.
constexpr double kLegendTop = 46.0;
constexpr double kLegendRow = 22.0;
constexpr double kWordsHeight = 20.0;  // the line on the frame under the title

double LegendWidth(const LegendItem& s) { return 60 + 7.0 * static_cast<double>(s.label.size()); }

int LegendRows(const std::vector<LegendItem>& legend) {
    int rows = 1;
    double lx = kLeft;
    for (const LegendItem& s : legend) {
        if (lx > kLeft && lx + LegendWidth(s) > kLeft + kPlotWidth) {
            ++rows;
            lx = kLeft;
        }
        lx += LegendWidth(s);
    }
    return rows;
}

// The height of the title, the line on the frame (when there is one) and the legend: where
// the first panel begins.
double HeaderHeight(const std::vector<LegendItem>& legend, bool words) {
    return kHeader + (words ? kWordsHeight : 0.0) + kLegendRow * (LegendRows(legend) - 1);
}

// The page: title, the line on the frame, legend and the panels' body of the given height.
std::string Page(const std::string& title, const std::string& words,
                 const std::vector<LegendItem>& legend, const std::string& body, double bottom) {
    const double width = kLeft + kPlotWidth + kRight;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F(width) + "\" height=\"" +
           F(bottom + 10) + "\" viewBox=\"0 0 " + F(width) + " " + F(bottom + 10) + "\">\n";
    out += "<style>text{font-family:sans-serif;font-size:12px;fill:#222}"
           ".title{font-size:16px;font-weight:bold}.view-title{font-weight:bold}"
           ".tick{font-size:10px;fill:#555}.work-zero-name{font-size:10px;fill:#333}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    out += "<text x=\"" + F(kLeft) + "\" y=\"24\" class=\"title\">" + Escape(title) + "</text>\n";
    double ly = kLegendTop;
    if (!words.empty()) {
        out += "<text x=\"" + F(kLeft) + "\" y=\"" + F(ly - 2) + "\" class=\"frame\">" +
               Escape(words) + "</text>\n";
        ly += kWordsHeight;
    }
    // Legend: one short line (or the mark) in each item's style, then its label.
    double lx = kLeft;
    for (const LegendItem& s : legend) {
        if (lx > kLeft && lx + LegendWidth(s) > kLeft + kPlotWidth) {
            lx = kLeft;
            ly += kLegendRow;
        }
        if (s.shape == 0) {
            out += "<line x1=\"" + F(lx) + "\" y1=\"" + F(ly) + "\" x2=\"" + F(lx + 30) +
                   "\" y2=\"" + F(ly) + "\" stroke=\"" + Escape(s.color) + "\" stroke-width=\"" +
                   (s.dashed ? "1.5" : "2.5") + "\"" +
                   (s.dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>\n";
        } else if (s.shape == 3) {
            out += ZeroShape(lx + 15, ly, "", true);
        } else if (s.shape == 4) {
            out += TravelRect(lx + 3, ly - 6, 24, 12, "legend-travel");
        } else {
            PlotMark m;
            m.kind = s.shape == 1 ? PlotMark::Kind::Stop : PlotMark::Kind::Slowed;
            m.why = s.label;
            std::string shape = MarkShape(m, lx + 15, ly);
            // The legend's mark is not one of the path's.
            shape.replace(shape.find("class=\"") + 7, 0, "legend-");
            out += shape;
        }
        out += "<text x=\"" + F(lx + 36) + "\" y=\"" + F(ly + 4) + "\">" + Escape(s.label) +
               "</text>\n";
        lx += LegendWidth(s);
    }
    out += body;
    out += "</svg>\n";
    return out;
}

// The legend's items for what `drawing` draws.
void FrameLegend(const FrameDrawing& d, std::vector<LegendItem>& legend) {
    if (d.zeros.size() == 1)
        legend.push_back({"work zero (" + d.zeros.front().second + ")", kZeroColor, false, 3});
    else if (!d.zeros.empty())
        legend.push_back({"work zeros", kZeroColor, false, 3});
    if (d.HasTravel({0, 1, "X-Y"})) legend.push_back({"machine travel", kTravelColor, true, 4});
}

// The views of a path, stacked from `top`; returns the body and moves `top` below it.
std::string Views(const std::vector<PlotSeries>& series, const std::vector<PlotMark>& marks,
                  const std::string& unit, const FrameDrawing* drawing, double& top) {
    bool anyPoint = false;
    Range z;
    for (const PlotSeries& s : series)
        for (const Point3& p : s.points) {
            if (std::isfinite(p.x) && std::isfinite(p.y)) anyPoint = true;
            z.Add(p.z);
        }
    std::vector<View> views{{0, 1, "X-Y"}};
    if (!z.Empty() && z.Span() > 1e-6) views.push_back({0, 2, "X-Z"});

    std::string body;
    if (!anyPoint) {
        body += "<text x=\"" + F(kLeft) + "\" y=\"" + F(top + 20) +
                "\" class=\"empty\">no path to draw</text>\n";
        top += 40;
        return body;
    }
    for (const View& v : views) {
        double height = 0.0;
        body += Panel(series, marks, v, top, unit, drawing, height);
        top += kPanelTop + height + kPanelBottom;
    }
    return body;
}

// A curve of a time panel: values over time, broken where `breakBefore` is set.
struct TimeCurve {
    std::string id, label, color;
    bool dashed = false;
    bool steps = false;  // held until the next sample (a feed asked)
    std::vector<double> t, v;
    std::vector<bool> breakBefore;
};

TimeCurve Curve(const char* id, const char* label, const char* color, bool dashed = false,
                bool steps = false) {
    TimeCurve c;
    c.id = id;
    c.label = label;
    c.color = color;
    c.dashed = dashed;
    c.steps = steps;
    return c;
}

// Of the points k .. end-1 of a curve, those a thinned drawing keeps: the first, the lowest,
// the highest and the last, in time order, each once.
std::vector<size_t> Keep(const TimeCurve& c, size_t k, size_t end) {
    size_t lo = k, hi = k;
    for (size_t j = k; j < end; ++j) {
        if (c.v[j] < c.v[lo]) lo = j;
        if (c.v[j] > c.v[hi]) hi = j;
    }
    std::vector<size_t> pick{k, std::min(lo, hi), std::max(lo, hi), end - 1};
    pick.erase(std::unique(pick.begin(), pick.end()), pick.end());
    return pick;
}

// The SVG path data of a curve, thinned per pixel column to its first, lowest, highest and
// last value there, so that peaks survive.
std::string CurvePath(const TimeCurve& c, const std::function<double(double)>& px,
                      const std::function<double(double)>& py) {
    std::string d;
    const size_t n = c.t.size();
    size_t k = 0;
    double lastY = 0.0;
    bool open = false;
    while (k < n) {
        const bool fresh = !open || c.breakBefore[k];
        const double column = std::floor(px(c.t[k]));
        size_t end = k + 1;
        while (end < n && !c.breakBefore[end] && std::floor(px(c.t[end])) == column) ++end;
        const std::vector<size_t> pick = Keep(c, k, end);
        for (size_t idx = 0; idx < pick.size(); ++idx) {
            const size_t j = pick[idx];
            const double x = px(c.t[j]), y = py(c.v[j]);
            if (fresh && idx == 0) {
                d += "M" + F(x) + "," + F(y);
            } else {
                if (c.steps) d += "L" + F(x) + "," + F(lastY);
                d += "L" + F(x) + "," + F(y);
            }
            lastY = y;
        }
        open = true;
        k = end;
    }
    return d;
}

// A panel of curves over time, with its grid and axis names.
std::string TimePanel(const std::string& name, const std::string& unit,
                      const std::vector<TimeCurve>& curves, double t0, double t1, double top,
                      bool fromZero) {
    Range rv;
    for (const TimeCurve& c : curves)
        for (double v : c.v) rv.Add(v);
    if (fromZero) rv.Add(0.0);
    if (rv.Empty()) rv.Add(0.0);
    rv.Frame(std::max(rv.Span(), 1.0) / 50.0);
    const double height = kTimePanelHeight;
    const double x0 = kLeft, y0 = top + kPanelTop;
    const double span = t1 > t0 ? t1 - t0 : 1.0;
    const std::function<double(double)> px = [&](double t) { return x0 + (t - t0) / span * kPlotWidth; };
    const std::function<double(double)> py = [&](double v) {
        return y0 + height - (v - rv.lo) / rv.Span() * height;
    };
    std::string out = "<g class=\"time-panel\" id=\"panel-" + name + "\">\n";
    out += "<text x=\"" + F(x0) + "\" y=\"" + F(y0 - 10) + "\" class=\"view-title\">" +
           Escape(name) + "</text>\n";
    out += "<rect x=\"" + F(x0) + "\" y=\"" + F(y0) + "\" width=\"" + F(kPlotWidth) +
           "\" height=\"" + F(height) + "\" fill=\"white\" stroke=\"#888\"/>\n";
    const double stepH = NiceStep(span, 8), stepV = NiceStep(rv.Span(), 5);
    for (double t = std::ceil(t0 / stepH) * stepH; t <= t1; t += stepH) {
        out += "<line x1=\"" + F(px(t)) + "\" y1=\"" + F(y0) + "\" x2=\"" + F(px(t)) +
               "\" y2=\"" + F(y0 + height) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(px(t)) + "\" y=\"" + F(y0 + height + 16) +
               "\" text-anchor=\"middle\" class=\"tick\">" + Label(t, stepH) + "</text>\n";
    }
    for (double v = std::ceil(rv.lo / stepV) * stepV; v <= rv.hi; v += stepV) {
        out += "<line x1=\"" + F(x0) + "\" y1=\"" + F(py(v)) + "\" x2=\"" + F(x0 + kPlotWidth) +
               "\" y2=\"" + F(py(v)) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(x0 - 6) + "\" y=\"" + F(py(v) + 4) +
               "\" text-anchor=\"end\" class=\"tick\">" + Label(v, stepV) + "</text>\n";
    }
    out += "<text x=\"" + F(x0 + kPlotWidth / 2) + "\" y=\"" + F(y0 + height + 38) +
           "\" text-anchor=\"middle\" class=\"axis\">time (s)</text>\n";
    out += "<text x=\"" + F(x0 - 52) + "\" y=\"" + F(y0 + height / 2) +
           "\" text-anchor=\"middle\" class=\"axis\" transform=\"rotate(-90 " + F(x0 - 52) +
           " " + F(y0 + height / 2) + ")\">" + Escape(unit) + "</text>\n";
    double lx = x0 + 8;
    for (const TimeCurve& c : curves) {
        if (c.t.empty()) continue;
        out += "<path class=\"" + Escape(c.id) + "\" fill=\"none\" stroke=\"" + Escape(c.color) +
               "\" stroke-width=\"1.2\"" + (c.dashed ? " stroke-dasharray=\"5 3\"" : "") +
               " d=\"" + CurvePath(c, px, py) + "\"/>\n";
        if (c.label.empty()) continue;
        out += "<text x=\"" + F(lx) + "\" y=\"" + F(y0 + 14) + "\" style=\"fill:" +
               Escape(c.color) + "\">" + Escape(c.label) + "</text>\n";
        lx += 20 + 6.5 * static_cast<double>(c.label.size());
    }
    out += "</g>\n";
    return out;
}

}  // namespace

namespace {

// Time curves are thinned in groups of this many points once they hold more than
// kCurveMost: each group keeps its first, lowest, highest and last point.
constexpr size_t kCurveGroup = 8;
constexpr size_t kCurveMost = 16384;
// A series drawn as the run goes is thinned again, at twice the distance, past this many
// points.
constexpr size_t kTrailMost = 50000;

void Compact(TimeCurve& c) {
    const size_t n = c.t.size();
    size_t w = 0;
    for (size_t k = 0; k < n; k += kCurveGroup) {
        const size_t end = std::min(n, k + kCurveGroup);
        const std::vector<size_t> pick = Keep(c, k, end);
        size_t from = k;  // a break among the points let go stays before the next one kept
        for (const size_t j : pick) {
            bool brk = false;
            for (size_t b = from; b <= j; ++b) brk = brk || c.breakBefore[b];
            c.t[w] = c.t[j];
            c.v[w] = c.v[j];
            c.breakBefore[w] = brk;
            ++w;
            from = j + 1;
        }
    }
    c.t.resize(w);
    c.v.resize(w);
    c.breakBefore.resize(w);
}

// The curves of the time panels, filled sample by sample; with `bounded`, thinned as they
// grow.
struct TimeCurves {
    bool bounded = false;
    double t0 = INFINITY, t1 = -INFINITY;
    TimeCurve speed = Curve("speed", "path speed", "#1f5fa8");
    TimeCurve asked = Curve("asked", "feed asked", "#555555", true, true);
    std::array<TimeCurve, 3> accel{Curve("accel-x", "X", "#c0392b"),
                                   Curve("accel-y", "Y", "#27ae60"),
                                   Curve("accel-z", "Z", "#8e44ad")};
    std::array<bool, 3> used{};

    void Add(const SpeedSample& s) {
        if (!std::isfinite(s.time) || !std::isfinite(s.speed)) return;
        t0 = std::min(t0, s.time);
        t1 = std::max(t1, s.time);
        const auto push = [&](TimeCurve& c, double v) {
            if (!std::isfinite(v)) return;
            c.t.push_back(s.time);
            c.v.push_back(v);
            c.breakBefore.push_back(s.resting);
            if (bounded && c.t.size() > kCurveMost) Compact(c);
        };
        push(speed, s.speed);
        if (s.asked > 0.0) push(asked, s.asked);
        for (size_t i = 0; i < 3; ++i) {
            push(accel[i], s.accel[i]);
            if (s.accel[i] != 0.0) used[i] = true;
        }
    }

    // The speed and acceleration panels from `top` (moved below them); none without samples.
    std::string Panels(double accelLimit, double& top) const {
        if (!(t0 <= t1)) return {};
        std::string body = TimePanel("path speed", "mm/s", {asked, speed}, t0, t1, top, true);
        top += kPanelTop + kTimePanelHeight + kPanelBottom;
        std::vector<TimeCurve> curves;
        if (accelLimit > 0.0) {
            for (double sign : {1.0, -1.0}) {
                TimeCurve limit = Curve(sign > 0 ? "accel-limit" : "decel-limit",
                                        sign > 0 ? "acceleration set" : "", "#999999", true);
                limit.t = {t0, t1};
                limit.v = {sign * accelLimit, sign * accelLimit};
                limit.breakBefore = {false, false};
                curves.push_back(limit);
            }
        }
        for (size_t i = 0; i < 3; ++i)
            if (used[i]) curves.push_back(accel[i]);
        body += TimePanel("axis acceleration", "mm/s\u00b2", curves, t0, t1, top, true);
        top += kPanelTop + kTimePanelHeight + kPanelBottom;
        return body;
    }
};

// The legend of a motion plot: its series, the kinds of marks it has and the frame's drawing.
std::vector<LegendItem> MotionLegend(const std::vector<const PlotSeries*>& series, bool stops,
                                     bool slowed, const FrameDrawing* drawing) {
    std::vector<LegendItem> legend;
    for (const PlotSeries* s : series) legend.push_back({s->label, s->color, s->dashed, 0});
    if (stops) legend.push_back({"stop", MarkColor(PlotMark::Kind::Stop), false, 1});
    if (slowed) legend.push_back({"slower than asked", MarkColor(PlotMark::Kind::Slowed), false, 2});
    if (drawing) FrameLegend(*drawing, legend);
    return legend;
}

PlotSeries PlannedSeries(std::vector<Point3> points = {}) {
    return {"planned", "planned path", "#1f5fa8", false, std::move(points)};
}

// Rapids: dashed, and apart in colour from the executed path's dashes.
PlotSeries RapidSeries(std::vector<Point3> points = {}) {
    return {"rapid", "rapid (G0)", "#2a9d8f", true, std::move(points)};
}

PlotSeries ExecutedSeries(const std::string& label, std::vector<Point3> points = {}) {
    return {"executed", label, "#e0501b", true, std::move(points)};
}

// A polyline thinned as its points come: a point within `tol` pixels of the last one kept
// is let go (the newest point is drawn all the same, so that the line ends where the path
// does); past kTrailMost points the line is thinned again at twice the distance. A break
// ends the line; the next point starts another.
class PixelTrail {
public:
    void Add(const Pixel& p) {
        if (!broken_ && !kept_.empty() &&
            std::hypot(p.x - kept_.back().x, p.y - kept_.back().y) < tol_) {
            newest_ = p;
            loose_ = true;
            return;
        }
        if (broken_) starts_.push_back(kept_.size());
        broken_ = false;
        kept_.push_back(p);
        loose_ = false;
        if (kept_.size() > kTrailMost) Coarsen();
    }
    void Break() {
        if (kept_.empty() || broken_) return;
        if (loose_) kept_.push_back(newest_);
        loose_ = false;
        broken_ = true;
    }
    PixelRuns Points() const {
        PixelRuns out;
        for (size_t r = 0; r < starts_.size(); ++r) {
            const size_t end = r + 1 < starts_.size() ? starts_[r + 1] : kept_.size();
            out.emplace_back(kept_.begin() + static_cast<std::ptrdiff_t>(starts_[r]),
                             kept_.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (loose_ && !out.empty()) out.back().push_back(newest_);
        return out;
    }
    bool Empty() const { return kept_.empty(); }

private:
    // Each line keeps its first and last points.
    void Coarsen() {
        tol_ *= 2.0;
        std::vector<Pixel> kept;
        std::vector<size_t> starts;
        for (size_t r = 0; r < starts_.size(); ++r) {
            const size_t from = starts_[r];
            const size_t end = r + 1 < starts_.size() ? starts_[r + 1] : kept_.size();
            starts.push_back(kept.size());
            kept.push_back(kept_[from]);
            for (size_t k = from + 1; k < end; ++k)
                if (std::hypot(kept_[k].x - kept.back().x, kept_[k].y - kept.back().y) >= tol_ ||
                    k + 1 == end)
                    kept.push_back(kept_[k]);
        }
        kept_ = std::move(kept);
        starts_ = std::move(starts);
    }

    std::vector<Pixel> kept_;
    std::vector<size_t> starts_{0};  // where each line begins in kept_
    Pixel newest_{0, 0};
    bool loose_ = false;
    bool broken_ = false;
    double tol_ = kThinPixels;
};

std::optional<PlotMark> MarkOf(const Decision& d) {
    if (d.why == JoinWhy::Blended || d.why == JoinWhy::Merged || d.why == JoinWhy::Folded)
        return std::nullopt;
    if (IsStop(d.why)) return PlotMark{PlotMark::Kind::Stop, d.at, d.line, DecisionText(d)};
    char feeds[96];
    std::snprintf(feeds, sizeof feeds, " (asked %.0f mm/min)", d.asked * 60.0);
    return PlotMark{PlotMark::Kind::Slowed, d.at, d.line, DecisionText(d) + feeds};
}

}  // namespace

std::string RenderSvgPlot(const std::vector<PlotSeries>& series, const PlotOptions& options) {
    std::vector<LegendItem> legend;
    for (const PlotSeries& s : series) legend.push_back({s.label, s.color, s.dashed, 0});
    double top = HeaderHeight(legend, false);
    const std::string body = Views(series, {}, options.unit, nullptr, top);
    return Page(options.title, "", legend, body, top);
}

std::string RenderMotionPlot(const MotionPlot& plot) {
    std::vector<PlotSeries> series{PlannedSeries(plot.planned)};
    bool rapids = false;
    for (const Point3& p : plot.rapids) rapids = rapids || std::isfinite(p.x);
    if (rapids) series.push_back(RapidSeries(plot.rapids));
    if (!plot.executed.empty()) series.push_back(ExecutedSeries(plot.executedLabel, plot.executed));
    std::vector<const PlotSeries*> shown;
    for (const PlotSeries& s : series) shown.push_back(&s);
    bool stops = false, slowed = false;
    for (const PlotMark& m : plot.marks) (m.kind == PlotMark::Kind::Stop ? stops : slowed) = true;
    std::optional<FrameDrawing> drawing;
    if (plot.frame) drawing = DrawingOf(*plot.frame);
    const FrameDrawing* d = drawing ? &*drawing : nullptr;

    const std::vector<LegendItem> legend = MotionLegend(shown, stops, slowed, d);
    double top = HeaderHeight(legend, d != nullptr);
    std::string body = Views(series, plot.marks, "mm", d, top);
    TimeCurves curves;
    for (const SpeedSample& s : plot.speed) curves.Add(s);
    body += curves.Panels(plot.accelLimit, top);
    return Page(plot.title, d ? d->words : "", legend, body, top);
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
        return false;
    }
    return true;
}

PlannedLines PlannedPoints(const Program& program) {
    PlannedLines out;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Point3>* last = nullptr;
    for (const Move& m : program.moves) {
        std::vector<Point3>& to = m.rapid ? out.rapids : out.cuts;
        std::vector<Point3> one;
        SampleMove(m, one);
        // A move starts where the one before ended: the same kind keeps that point once;
        // the other kind's line breaks there.
        size_t from = 0;
        if (last == &to) {
            from = 1;
        } else if (last != nullptr) {
            last->push_back({nan, nan, nan});
        }
        to.insert(to.end(), one.begin() + static_cast<std::ptrdiff_t>(std::min(from, one.size())),
                  one.end());
        last = &to;
    }
    return out;
}

std::vector<PlotMark> PlotMarks(const Program& /*program*/, const Prepared& prepared) {
    std::vector<PlotMark> marks;
    // The joins where the axes come to rest, and those the generator passes slower than
    // the feeds beside them.
    for (const Decision& d : prepared.decisions)
        if (auto m = MarkOf(d)) marks.push_back(std::move(*m));
    return marks;
}

SpeedSample SpeedTracker::Next(const TraceRow& row, double asked) {
    SpeedSample s;
    s.time = row.time;
    s.asked = asked;
    if (rows_++ == 0) {
        s.resting = true;
        last_ = row;
        return s;
    }
    const double dt = row.time - last_.time;
    // The point period: the smallest positive step of the first rows (gaps only ever
    // lengthen it).
    if (dt > 0.0 && rows_ <= kPeriodRows) period_ = std::min(period_, dt);
    const TraceRow before = last_;
    last_ = row;
    if (!(dt > 0.0) || dt > 3.5 * period_) {
        // A stop, a dwell or a pause: the axes stood still since the last point.
        s.resting = true;
        lastV_ = {};
        return s;
    }
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i)
        v[static_cast<size_t>(i)] = (Coord(row.at, i) - Coord(before.at, i)) / dt;
    s.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (size_t i = 0; i < 3; ++i) s.accel[i] = (v[i] - lastV_[i]) / dt;
    lastV_ = v;
    return s;
}

std::vector<SpeedSample> SpeedSamples(const std::vector<TraceRow>& rows, const Program& program,
                                      const Prepared& prepared, double feedOverride) {
    std::vector<SpeedSample> out;
    if (rows.size() < 2) return out;
    // The feed asked on each line of the file.
    std::map<int, double> asked;
    for (const Move& m : program.moves)
        if (!m.rapid) asked[m.line] = m.feed * feedOverride / 100.0;
    for (const PathSegment& seg : prepared.elements)
        if (seg.move < program.moves.size() && program.moves[seg.move].rapid)
            asked[seg.line] = std::max(asked[seg.line], seg.feed);
    const auto askedAt = [&](int line) {
        const auto it = asked.find(line);
        return it == asked.end() ? 0.0 : it->second;
    };
    // The period comes from the first rows: a gap among them is seen for what it is.
    SpeedTracker tracker;
    SpeedTracker ahead;
    for (size_t k = 0; k < rows.size() && k < SpeedTracker::kPeriodRows; ++k) ahead.Next(rows[k], 0.0);
    tracker.SetPeriod(ahead.Period());
    for (const TraceRow& row : rows) out.push_back(tracker.Next(row, askedAt(row.line)));
    return out;
}

bool WriteMotionPlot(const std::string& file, const std::string& title, const Program& program,
                     const Prepared& prepared, const PrepareConfig& config, double accel,
                     const std::string& executedLabel, const std::vector<TraceRow>& rows,
                     std::string& error, const std::optional<MachineFrame>& machine) {
    MotionPlot plot;
    plot.title = title;
    PlannedLines planned = PlannedPoints(program);
    plot.planned = std::move(planned.cuts);
    plot.rapids = std::move(planned.rapids);
    if (machine) {
        plot.frame = PlotFrame{*machine, {}};
        for (const Move& m : program.moves) plot.frame->moves.Add(m.frame);
    }
    plot.executedLabel = executedLabel;
    for (const TraceRow& row : rows) plot.executed.push_back(row.at);
    plot.marks = PlotMarks(program, prepared);
    plot.speed = SpeedSamples(rows, program, prepared, config.feedOverride);
    plot.accelLimit = accel;
    return WriteTextFile(file, RenderMotionPlot(plot), error);
}

// ---- The plot drawn as a run goes ---------------------------------------------------------

struct RunPlot::Impl {
    std::string title;
    PlotSeries planned = PlannedSeries();
    PlotSeries rapid = RapidSeries();
    PlotSeries executed;
    double accelLimit = 0.0;
    std::optional<PlotFrame> frame;      // the machine's, and the work frames of the elements
    // The views, framed on the path's extent (and the machine's travel and work zero) below
    // a header of kHeader; Render moves them down as far as its header needs.
    std::vector<ViewFrame> frames;
    std::vector<PixelTrail> plannedTrail, rapidTrail, executedTrail;  // per view
    std::vector<MarkCells> cells;        // per view
    std::vector<std::vector<DrawnMark>> marks;
    bool stops = false, slowed = false;
    bool anyExecuted = false, anyRapid = false;
    SpeedTracker tracker;
    TimeCurves curves;
    double bottom = kHeader;             // below the views

    Impl(std::string t, const std::string& label, const Point3& low, const Point3& high,
         double accel, const std::optional<MachineFrame>& machine)
        : title(std::move(t)), executed(ExecutedSeries(label)), accelLimit(accel) {
        curves.bounded = true;
        std::optional<FrameDrawing> drawing;
        if (machine) {
            frame = PlotFrame{*machine, {}};
            drawing = DrawingOf(*frame);
        }
        std::vector<View> views{{0, 1, "X-Y"}};
        if (high.z - low.z > 1e-6) views.push_back({0, 2, "X-Z"});
        for (const View& v : views) {
            Range rh, rv;
            for (const Point3& p : {low, high}) {
                rh.Add(Coord(p, v.h));
                rv.Add(Coord(p, v.v));
            }
            frames.push_back(MakeFrame(v, rh, rv, bottom, drawing ? &*drawing : nullptr));
            bottom += kPanelTop + frames.back().height + kPanelBottom;
        }
        plannedTrail.resize(frames.size());
        rapidTrail.resize(frames.size());
        executedTrail.resize(frames.size());
        cells.resize(frames.size());
        marks.resize(frames.size());
    }

    // A point of the planned path: rapids and cuts each break where the other runs.
    void Planned(const Point3& p, bool isRapid) {
        for (size_t k = 0; k < frames.size(); ++k) {
            if (!frames[k].Maps(p)) continue;
            (isRapid ? plannedTrail : rapidTrail)[k].Break();
            (isRapid ? rapidTrail : plannedTrail)[k].Add(frames[k].At(p));
        }
    }
};

RunPlot::RunPlot(const std::string& title, const std::string& executedLabel, const Point3& low,
                 const Point3& high, double accelLimit, const std::optional<MachineFrame>& machine)
    : impl_(std::make_unique<Impl>(title, executedLabel, low, high, accelLimit, machine)) {}

RunPlot::~RunPlot() = default;

void RunPlot::AddPlanned(const PathSegment& element) {
    Move m;
    m.type = element.type;
    m.start = element.start;
    m.end = element.end;
    m.center = element.center;
    m.normal = element.normal;
    std::vector<Point3> pts;
    SampleMove(m, pts);
    for (const Point3& p : pts) impl_->Planned(p, element.rapid);
    impl_->anyRapid = impl_->anyRapid || element.rapid;
    if (impl_->frame) impl_->frame->moves.Add(element.frame);
}

void RunPlot::AddDecision(const Decision& decision) {
    const std::optional<PlotMark> m = MarkOf(decision);
    if (!m) return;
    (m->kind == PlotMark::Kind::Stop ? impl_->stops : impl_->slowed) = true;
    for (size_t k = 0; k < impl_->frames.size(); ++k) {
        const ViewFrame& f = impl_->frames[k];
        if (!f.Maps(m->at)) continue;
        const Pixel p = f.At(m->at);
        if (impl_->cells[k].Take(m->kind, p)) impl_->marks[k].push_back({*m, p});
    }
}

void RunPlot::AddExecuted(const TraceRow& row) {
    Impl& d = *impl_;
    for (size_t k = 0; k < d.frames.size(); ++k)
        if (d.frames[k].Maps(row.at)) {
            d.executedTrail[k].Add(d.frames[k].At(row.at));
            d.anyExecuted = true;
        }
    d.curves.Add(d.tracker.Next(row, row.feed));
}

std::string RunPlot::Render() const {
    const Impl& d = *impl_;
    std::vector<const PlotSeries*> shown{&d.planned};
    if (d.anyRapid) shown.push_back(&d.rapid);
    if (d.anyExecuted) shown.push_back(&d.executed);
    // The frame as the elements so far have it: the tick labels' offset and the zeros.
    std::optional<FrameDrawing> drawing;
    if (d.frame) drawing = DrawingOf(*d.frame);
    const FrameDrawing* fd = drawing ? &*drawing : nullptr;
    const std::vector<LegendItem> legend = MotionLegend(shown, d.stops, d.slowed, fd);
    const double header = HeaderHeight(legend, fd != nullptr);
    std::string body;
    double top = header;
    bool any = false;
    for (size_t k = 0; k < d.frames.size(); ++k)
        any = any || !d.plannedTrail[k].Empty() || !d.executedTrail[k].Empty() ||
              !d.rapidTrail[k].Empty();
    if (!any) {
        body += "<text x=\"" + F(kLeft) + "\" y=\"" + F(top + 20) +
                "\" class=\"empty\">no path to draw</text>\n";
        top += 40;
    } else {
        const double shift = header - kHeader;
        if (shift > 0.0) body += "<g transform=\"translate(0 " + F(shift) + ")\">\n";
        for (size_t k = 0; k < d.frames.size(); ++k) {
            ViewFrame f = d.frames[k];
            if (fd) {
                f.offH = Coord(fd->labelOffset, f.view.h);
                f.offV = Coord(fd->labelOffset, f.view.v);
            }
            body += PanelText(f, "mm",
                              {{&d.planned, d.plannedTrail[k].Points()},
                               {&d.rapid, d.rapidTrail[k].Points()},
                               {&d.executed, d.executedTrail[k].Points()}},
                              d.marks[k], fd);
        }
        if (shift > 0.0) body += "</g>\n";
        top = d.bottom + shift;
    }
    body += d.curves.Panels(d.accelLimit, top);
    return Page(d.title, fd ? fd->words : "", legend, body, top);
}

}  // namespace vexo::tool
