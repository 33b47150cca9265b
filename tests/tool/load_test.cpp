// vexo run on the simulator while busy processes load every core: the host is held up at any
// moment, between one axis's batch and the next too. Each run either completes with every
// point of its trace within the tolerance of the programmed path, or stops with a message
// that names the axis and the line; it never reports success after an axis fell behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "toolpath/gcode.h"
#include "toolpath/geom.h"

using namespace vexo::tool;
using vexo::test::ChildResult;
using vexo::test::RunChild;

namespace {

const std::string kVexo = VEXO_PROGRAM;
const std::string kPart = VEXO_DEMO_PART_FILE;

// One busy process per core and one more, killed when it goes out of scope.
class BusyCores {
public:
    BusyCores() {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency()) + 1;
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    size_t Count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The programmed path as a fine polyline: lines as they are, arcs and helices in steps of at
// most 5 um of arc (their chords stay within a nanometre or so of the arc).
std::vector<Point3> ProgrammedPath(const Program& program) {
    std::vector<Point3> path{program.start};
    for (const Move& m : program.moves) {
        if (m.type == MoveType::Arc) {
            const ArcShape arc = MakeArcShape(m.start, m.end, m.center, m.normal);
            const int steps = std::max(2, int(std::ceil(arc.Length() / 0.005)));
            for (int k = 1; k < steps; ++k) path.push_back(arc.At(arc.sweep * k / steps));
        }
        path.push_back(m.end);
    }
    return path;
}

double DistanceToPath(const Point3& p, const std::vector<Point3>& path) {
    double nearest = Distance(p, path.front());
    for (size_t k = 1; k < path.size(); ++k) {
        const Point3 a = path[k - 1], d = path[k] - a;
        const double len2 = Dot(d, d);
        const double u = len2 > 0.0 ? std::clamp(Dot(p - a, d) / len2, 0.0, 1.0) : 0.0;
        nearest = std::min(nearest, Distance(p, a + d * u));
    }
    return nearest;
}

std::vector<Point3> TracePoints(const std::string& file) {
    std::ifstream in(file);
    std::string row;
    std::vector<Point3> points;
    if (!std::getline(in, row)) return points;  // the header
    while (std::getline(in, row)) {
        double t = 0;
        int line = 0;
        Point3 p;
        if (std::sscanf(row.c_str(), "%lf,%d,%*[^,],%lf,%lf,%lf", &t, &line, &p.x, &p.y,
                        &p.z) == 5)
            points.push_back(p);
    }
    return points;
}

TEST(VexoRunUnderLoad, CompletesWithinTheToleranceOrStopsNamingTheAxisAndLine) {
    std::ifstream file(kPart);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const GcodeResult parsed = ParseGcode(text);
    ASSERT_TRUE(parsed.errors.empty());
    const std::vector<Point3> path = ProgrammedPath(parsed.program);
    const double tolerance = 0.01, count = 1e-3;

    const std::string dir = vexo::test::MakeTempDir();
    const BusyCores busy;
    ASSERT_GE(busy.Count(), 2u);
    int completed = 0, stopped = 0;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const std::string trace = dir + "/run" + std::to_string(run) + ".csv";
        const ChildResult r =
            RunChild(kVexo,
                     {"run", kPart, "--sim", "--sim-speed", "20", "--scale", "1000",
                      "--tolerance", "0.01", "--trace", trace},
                     60000);
        ASSERT_GE(r.exitCode, 0) << "killed or timed out\n" << r.err;
        if (r.exitCode == 0) {
            ++completed;
            EXPECT_NE(r.out.find("Path complete"), std::string::npos) << r.out;
            const std::vector<Point3> points = TracePoints(trace);
            ASSERT_GT(points.size(), 100u);
            double worst = 0.0;
            for (const Point3& p : points) worst = std::max(worst, DistanceToPath(p, path));
            // The tolerance, and the rounding to counts on each axis.
            EXPECT_LE(worst, tolerance + std::sqrt(3.0) * count) << "reported success off the path";
        } else {
            ++stopped;
            EXPECT_TRUE(std::regex_search(
                r.err, std::regex(R"(vexo: .*\b[XYZ] axis \(address \d+\).*\bline \d+)")))
                << r.err;
        }
    }
    std::printf("under load: %d runs completed, %d stopped\n", completed, stopped);
}

}  // namespace
