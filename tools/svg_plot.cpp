// The SVG writer: one panel per view, each with a grid at round numbers, tick labels and
// axis names, and the series drawn as polylines on it.
#include "svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vexo::tool {

namespace {

// Page layout in SVG pixels.
constexpr double kPlotWidth = 600.0;
// The panel height computed in Panel is clamped between this and kMaxPlotHeight. A path that is
// nearly flat still gets a 160 px panel, and a tall one is held to 600 px; in both cases the
// vertical scale stops matching the horizontal one.
constexpr double kMinPlotHeight = 160.0;
constexpr double kMaxPlotHeight = 600.0;
constexpr double kLeft = 70.0;    // room for the vertical tick labels
constexpr double kRight = 20.0;
constexpr double kPanelTop = 30.0;
constexpr double kPanelBottom = 50.0;  // tick labels and the horizontal axis name
constexpr double kHeader = 70.0;       // title and legend

// Replaces the four markup characters with entities, so the text can go inside double-quoted
// attributes and element text. It drops control bytes other than tab, which removes newlines and
// carriage returns too. Bytes 0x80 and above are kept, so UTF-8 passes through unchanged.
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

// Every coordinate and size in the output uses two decimals, which keeps the SVG text short.
std::string F(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Chooses the fewest decimals, up to six, at which the step scaled by a power of ten is a whole
// number. For step 0.25, 2.5 is not whole at one decimal but 25 is at two, so labels read 0.25,
// 0.50 and so on.
std::string Label(double v, double step) {
    char buf[32];
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                     std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    // Ticks are reached by repeated addition, so a tick meant to be zero can come out slightly off
    // it; snapping it prints 0 instead of -0.00.
    if (std::fabs(v) < step * 1e-6) v = 0.0;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A round step (1, 2 or 5 times a power of ten) giving about `count` intervals.
double NiceStep(double range, int count) {
    // For example, range 37 with count 8 gives raw 4.625 and mag 1. It is above 1 and 2 but not 5,
    // so the step is 5. The range must be positive, which Frame guarantees before any call.
    const double raw = range / count;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10.0 * mag;
}

// Starts inverted (lo infinite, hi minus infinite), so the first finite Add sets both ends and
// Empty stays true until one arrives. NaN and infinities are never counted.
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
        // An empty range is centred on 0. For example, lo = hi = 5 with minSpan 0.02 widens to
        // 4.99..5.01, and the padding of a twentieth of that gives 4.989..5.011.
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

// One view of the path: the horizontal and vertical axes it shows.
struct View {
    // Indices passed to Coord and into axisName in Panel.
    int h, v;  // 0 X, 1 Y, 2 Z
    const char* name;
};

std::string Panel(const std::vector<PlotSeries>& series, const View& view, double top,
                  const std::string& unit, double& height) {
    Range rh, rv;
    for (const PlotSeries& s : series)
        for (const Point3& p : s.points) {
            rh.Add(Coord(p, view.h));
            rv.Add(Coord(p, view.v));
        }
    // A fiftieth of the larger span, and never less than 1/50. For spans 200 and 0, minSpan is 4,
    // so a path flat in one axis still gets a 4 mm span there. The scales sx and sy never divide
    // by zero.
    const double minSpan = std::max({rh.Empty() ? 0.0 : rh.Span(), rv.Empty() ? 0.0 : rv.Span(), 1.0}) / 50.0;
    rh.Frame(minSpan);
    rv.Frame(minSpan);

    // The same scale on both axes where the page allows it, so that circles stay round.
    const double sx = kPlotWidth / rh.Span();
    // The height is the vertical span at the horizontal scale. For a horizontal span of 100, sx is
    // 6; a vertical span of 50 then gives 300 px with sy also 6. A vertical span of 10 would give
    // 60 px, clamped to 160, and sy becomes 16.
    height = std::clamp(rv.Span() * sx, kMinPlotHeight, kMaxPlotHeight);
    const double sy = height / rv.Span();
    const double x0 = kLeft, y0 = top + kPanelTop;
    const auto px = [&](double v) { return x0 + (v - rh.lo) * sx; };
    // SVG y grows downward, so values are measured up from the panel's bottom edge.
    const auto py = [&](double v) { return y0 + height - (v - rv.lo) * sy; };
    const char axisName[3] = {'X', 'Y', 'Z'};

    std::string out;
    out += "<g class=\"view\" id=\"view-" + std::string(view.name) + "\">\n";
    out += "<text x=\"" + F(x0) + "\" y=\"" + F(y0 - 10) + "\" class=\"view-title\">" +
           std::string(view.name) + " view</text>\n";
    out += "<rect x=\"" + F(x0) + "\" y=\"" + F(y0) + "\" width=\"" + F(kPlotWidth) +
           "\" height=\"" + F(height) + "\" fill=\"white\" stroke=\"#888\"/>\n";

    // Grid lines and tick labels at round numbers.
    const double stepH = NiceStep(rh.Span(), 8), stepV = NiceStep(rv.Span(), 6);
    // Starts at the smallest multiple of the step that is not below lo. The loop ends once
    // accumulated steps pass hi.
    for (double t = std::ceil(rh.lo / stepH) * stepH; t <= rh.hi; t += stepH) {
        out += "<line x1=\"" + F(px(t)) + "\" y1=\"" + F(y0) + "\" x2=\"" + F(px(t)) +
               "\" y2=\"" + F(y0 + height) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(px(t)) + "\" y=\"" + F(y0 + height + 16) +
               "\" text-anchor=\"middle\" class=\"tick\">" + Label(t, stepH) + "</text>\n";
    }
    for (double t = std::ceil(rv.lo / stepV) * stepV; t <= rv.hi; t += stepV) {
        out += "<line x1=\"" + F(x0) + "\" y1=\"" + F(py(t)) + "\" x2=\"" + F(x0 + kPlotWidth) +
               "\" y2=\"" + F(py(t)) + "\" stroke=\"#e4e4e4\"/>\n";
        out += "<text x=\"" + F(x0 - 6) + "\" y=\"" + F(py(t) + 4) +
               "\" text-anchor=\"end\" class=\"tick\">" + Label(t, stepV) + "</text>\n";
    }
    // The horizontal axis name sits below the tick labels. The vertical one is rotated about its
    // own anchor point, so it reads bottom to top beside the vertical tick labels.
    out += "<text x=\"" + F(x0 + kPlotWidth / 2) + "\" y=\"" + F(y0 + height + 38) +
           "\" text-anchor=\"middle\" class=\"axis\">" + axisName[view.h] + " (" +
           Escape(unit) + ")</text>\n";
    out += "<text x=\"" + F(x0 - 52) + "\" y=\"" + F(y0 + height / 2) +
           "\" text-anchor=\"middle\" class=\"axis\" transform=\"rotate(-90 " + F(x0 - 52) +
           " " + F(y0 + height / 2) + ")\">" + axisName[view.v] + " (" + Escape(unit) +
           ")</text>\n";

    for (const PlotSeries& s : series) {
        if (s.points.empty()) continue;
        out += "<polyline class=\"" + Escape(s.id) + "\" fill=\"none\" stroke=\"" +
               Escape(s.color) + "\" stroke-width=\"" + (s.dashed ? "1.5" : "2.5") + "\"";
        if (s.dashed) out += " stroke-dasharray=\"5 3\"";
        out += " points=\"";
        bool first = true;
        for (const Point3& p : s.points) {
            const double h = Coord(p, view.h), v = Coord(p, view.v);
            // Points with a non-finite coordinate are dropped, and the polyline joins their
            // neighbours directly.
            if (!std::isfinite(h) || !std::isfinite(v)) continue;
            if (!first) out.push_back(' ');
            out += F(px(h)) + "," + F(py(v));
            first = false;
        }
        out += "\"/>\n";
    }
    out += "</g>\n";
    return out;
}

}  // namespace

// A first pass sees whether any point exists and gathers the finite Z range. The X-Z view is added
// only when Z varies by more than 1e-6.
std::string RenderSvgPlot(const std::vector<PlotSeries>& series, const PlotOptions& options) {
    bool anyPoint = false;
    Range z;
    for (const PlotSeries& s : series)
        for (const Point3& p : s.points) {
            anyPoint = true;
            z.Add(p.z);
        }
    std::vector<View> views{{0, 1, "X-Y"}};
    if (!z.Empty() && z.Span() > 1e-6) views.push_back({0, 2, "X-Z"});

    std::string body;
    double top = kHeader;
    // anyPoint counts non-finite points as well. Series whose points are all non-finite still get
    // panels, framed around 0 by Range::Frame.
    if (!anyPoint) {
        body += "<text x=\"" + F(kLeft) + "\" y=\"" + F(top + 20) +
                "\" class=\"empty\">no path to draw</text>\n";
        top += 40;
    } else {
        for (const View& v : views) {
            double height = 0.0;
            body += Panel(series, v, top, options.unit, height);
            // Each panel's height is known only after Panel returns, so panels stack down the page
            // by their actual heights.
            top += kPanelTop + height + kPanelBottom;
        }
    }

    // Width is fixed, and height follows from the stacked panels. The body is built before the
    // header because the svg element needs the total height.
    const double width = kLeft + kPlotWidth + kRight;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + F(width) + "\" height=\"" +
           F(top + 10) + "\" viewBox=\"0 0 " + F(width) + " " + F(top + 10) + "\">\n";
    out += "<style>text{font-family:sans-serif;font-size:12px;fill:#222}"
           ".title{font-size:16px;font-weight:bold}.view-title{font-weight:bold}"
           ".tick{font-size:10px;fill:#555}</style>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
    out += "<text x=\"" + F(kLeft) + "\" y=\"24\" class=\"title\">" + Escape(options.title) +
           "</text>\n";
    // Legend: one short line in each series' style, then its label.
    double lx = kLeft;
    // Every series gets a legend entry, including those without points.
    for (const PlotSeries& s : series) {
        out += "<line x1=\"" + F(lx) + "\" y1=\"46\" x2=\"" + F(lx + 30) +
               "\" y2=\"46\" stroke=\"" + Escape(s.color) + "\" stroke-width=\"" +
               (s.dashed ? "1.5" : "2.5") + "\"" +
               (s.dashed ? " stroke-dasharray=\"5 3\"" : "") + "/>\n";
        out += "<text x=\"" + F(lx + 36) + "\" y=\"50\">" + Escape(s.label) + "</text>\n";
        // The next entry's x position allows 60 px plus an estimated 7 px per byte of the label.
        lx += 60 + 7.0 * static_cast<double>(s.label.size());
    }
    out += body;
    out += "</svg>\n";
    return out;
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string& error) {
    // Binary mode writes the text byte for byte, with no newline translation. An existing file is
    // replaced.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved before fclose can change errno. When fwrite fell short, its error is reported; when
    // only fclose failed, fclose's own errno is reported.
    const int saved = errno;
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path + ": " + std::strerror(ok ? errno : saved);
        return false;
    }
    return true;
}

// Samples each move with SampleMove and concatenates the samples. Only the first move keeps its
// starting point.
std::vector<Point3> PlannedPoints(const Program& program) {
    std::vector<Point3> pts;
    for (const Move& m : program.moves) {
        std::vector<Point3> one;
        SampleMove(m, one);
        // Each move starts where the one before ended: keep that point once.
        const size_t from = pts.empty() ? 0 : 1;
        pts.insert(pts.end(), one.begin() + static_cast<std::ptrdiff_t>(from), one.end());
    }
    return pts;
}

}  // namespace vexo::tool
