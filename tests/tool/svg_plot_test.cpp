// The SVG picture of a path: both series drawn inside their panel, the views the path
// needs, axes named in millimetres, text escaped, and write failures reported.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "svg_plot.h"

using vexo::tool::PlotOptions;
using vexo::tool::PlotSeries;
using vexo::tool::Point3;
using vexo::tool::RenderSvgPlot;

namespace {

std::vector<PlotSeries> TwoSeries(double z) {
    std::vector<Point3> planned, executed;
    for (int k = 0; k <= 40; ++k) {
        const double t = k * 0.05 * 3.14159;
        planned.push_back({10 * std::cos(t), 10 * std::sin(t), z * k / 40});
        executed.push_back({10 * std::cos(t) + 0.01, 10 * std::sin(t), z * k / 40});
    }
    return {{"planned", "planned path", "blue", false, planned},
            {"executed", "executed", "red", true, executed}};
}

// The points attribute of the polylines of one class, as pairs of numbers.
std::vector<std::pair<double, double>> PointsOf(const std::string& svg, const std::string& cls) {
    std::vector<std::pair<double, double>> pts;
    const std::regex line("<polyline class=\"" + cls + "\"[^>]* points=\"([^\"]*)\"");
    const std::regex pair("(-?[0-9.]+),(-?[0-9.]+)");
    for (std::sregex_iterator it(svg.begin(), svg.end(), line), end; it != end; ++it) {
        const std::string p = (*it)[1];
        for (std::sregex_iterator jt(p.begin(), p.end(), pair); jt != end; ++jt)
            pts.emplace_back(std::stod((*jt)[1]), std::stod((*jt)[2]));
    }
    return pts;
}

TEST(SvgPlot, FlatPathHasOneViewWithBothSeriesInsideIt) {
    const std::string svg = RenderSvgPlot(TwoSeries(0.0), PlotOptions{"demo", "mm"});
    EXPECT_NE(svg.find("X-Y view"), std::string::npos);
    EXPECT_EQ(svg.find("X-Z view"), std::string::npos);
    EXPECT_NE(svg.find(">X (mm)<"), std::string::npos);
    EXPECT_NE(svg.find(">Y (mm)<"), std::string::npos);
    for (const char* cls : {"planned", "executed"}) {
        const auto pts = PointsOf(svg, cls);
        ASSERT_EQ(pts.size(), 41u) << cls;
        // The panel's frame: 600 wide from x = 70, from y = 100 down.
        for (const auto& [x, y] : pts) {
            EXPECT_GE(x, 70.0);
            EXPECT_LE(x, 670.0);
            EXPECT_GE(y, 100.0);
        }
    }
    // A circle stays round: the same scale on both axes.
    const auto pts = PointsOf(svg, "planned");
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const auto& [x, y] : pts) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    EXPECT_NEAR(maxX - minX, maxY - minY, 2.0);
}

TEST(SvgPlot, PathMovingInZGetsAFrontView) {
    const std::string svg = RenderSvgPlot(TwoSeries(-5.0), PlotOptions{"demo", "mm"});
    EXPECT_NE(svg.find("X-Z view"), std::string::npos);
    EXPECT_NE(svg.find(">Z (mm)<"), std::string::npos);
    EXPECT_EQ(PointsOf(svg, "planned").size(), 82u);  // in both views
}

TEST(SvgPlot, TextIsEscapedAndBadPointsAreLeftOut) {
    auto series = TwoSeries(0.0);
    series[1].points.push_back({std::numeric_limits<double>::quiet_NaN(), 1, 0});
    series[1].label = "a<b & \"c\"";
    const std::string svg = RenderSvgPlot(series, PlotOptions{"<part>&\x01", "mm"});
    EXPECT_NE(svg.find("&lt;part&gt;&amp;<"), std::string::npos);
    EXPECT_NE(svg.find("a&lt;b &amp; &quot;c&quot;"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(PointsOf(svg, "executed").size(), 41u);
}

TEST(SvgPlot, EmptyPathSaysSo) {
    const std::string svg = RenderSvgPlot({{"planned", "planned", "blue", false, {}}}, {});
    EXPECT_NE(svg.find("no path to draw"), std::string::npos);
    EXPECT_EQ(svg.find("<polyline"), std::string::npos);
}

TEST(SvgPlot, WriteFailureGivesTheReason) {
    std::string error;
    EXPECT_FALSE(vexo::tool::WriteTextFile("/nonexistent-dir/x.svg", "<svg/>", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.svg"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
