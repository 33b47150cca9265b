// The tool's path-file reader and path preparation on generated files typical of CAM
// output: a helical entry, a pocket of 90-degree corners, a profile of small arcs and a
// surfacing pass of short lines, over and over. Throughput in lines of the file per second,
// and the memory a file of a million lines takes: every allocation of the program goes
// through the counting operator new of alloc_count.cpp.
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <new>
#include <string>

#include "alloc_count.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "toolpath/toolpath_file.h"
#include "vexolib.h"

namespace {

using vexo::bench::PeakOf;

// A file of about `lines` lines, as a CAM program writes it (millimetres, absolute, arc
// centres relative to the start).
std::string CamFile(int lines) {
    std::string text = "(generated part)\nG21 G90 G17\nG0 Z5.000\nG0 X0.000 Y0.000\nF900\n";
    char buf[128];
    int written = 5;
    auto emit = [&](const char* fmt, auto... args) {
        std::snprintf(buf, sizeof buf, fmt, args...);
        text += buf;
        ++written;
    };
    double x = 0, y = 0, z = 5;
    for (int cell = 0; written < lines; ++cell) {
        const double ox = (cell % 20) * 30.0, oy = (cell / 20 % 20) * 30.0;
        emit("G0 Z5.000\n");
        emit("G0 X%.3f Y%.3f\n", ox + 4, oy + 2);
        x = ox + 4, y = oy + 2, z = 5;
        emit("G1 Z0.500 F300\n");
        z = 0.5;
        // Helical entry: two turns of radius 2 down to -1.
        for (int turn = 0; turn < 2; ++turn) {
            z -= 0.75;
            emit("G2 X%.3f Y%.3f Z%.3f I-2.000 J0.000 F400\n", x, y, z);
        }
        // Pocket: a square spiral of 90-degree corners.
        for (double s = 1; s <= 9; s += 1) {
            x += s, emit("G1 X%.3f F900\n", x);
            y += s, emit("G1 Y%.3f\n", y);
            x -= s + 0.5, emit("G1 X%.3f\n", x);
            y -= s + 0.5, emit("G1 Y%.3f\n", y);
        }
        // Profile: small arcs, alternating, radius 1.5.
        for (int k = 0; k < 12; ++k) {
            const bool ccw = k % 2 == 0;
            emit(ccw ? "G3 X%.3f Y%.3f I1.500 J0.000\n" : "G2 X%.3f Y%.3f I1.500 J0.000\n", x + 3, y);
            x += 3;
        }
        // Surfacing: short lines along a gentle wave.
        for (int k = 0; k < 60; ++k) {
            x -= 0.25;
            emit("G1 X%.3f Y%.3f Z%.4f\n", x, y + 0.4 * std::sin(k * 0.2), z - 0.05 * std::cos(k * 0.1));
        }
        y += 0.4 * std::sin(59 * 0.2);
    }
    text += "M30\n";
    return text;
}

// Counts the lines of a text.
long long LinesOf(const std::string& text) {
    long long n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

void BM_ReadGcode(benchmark::State& state) {
    const std::string text = CamFile(static_cast<int>(state.range(0)));
    size_t moves = 0;
    for (auto _ : state) {
        vexo::tool::GcodeResult r = vexo::tool::ParseGcode(text);
        if (!r.errors.empty()) {
            state.SkipWithError(("the reader refused the file: " + r.errors.front().message).c_str());
            return;
        }
        moves = r.program.moves.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["lines/s"] = benchmark::Counter(double(LinesOf(text)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["moves"] = double(moves);
}
BENCHMARK(BM_ReadGcode)->Arg(100000)->Unit(benchmark::kMillisecond);

// The preparation's settings with the generator's own join and arc speeds, under its limits
// for an acceleration of 200 mm/s^2 and the default tolerance.
vexo::tool::PrepareConfig GeneratorConfig() {
    vexo::tool::PrepareConfig config;
    LookSetLimits(200, 0, 0, 0, 0, 0, 0, vexo::tool::ChordTolerance(config));
    config.joinSpeed = [](const vexo::tool::Point3& a, const vexo::tool::Point3& b, double la,
                          double lb) { return LookJoinSpeed(a.x, a.y, a.z, b.x, b.y, b.z, la, lb); };
    config.arcSpeed = [](double r, const vexo::tool::Point3& n) {
        return LookArcSpeed(r, n.x, n.y, n.z);
    };
    return config;
}

void BM_PreparePath(benchmark::State& state) {
    const std::string text = CamFile(static_cast<int>(state.range(0)));
    const vexo::tool::GcodeResult read = vexo::tool::ParseGcode(text);
    if (!read.errors.empty()) {
        state.SkipWithError(("the reader refused the file: " + read.errors.front().message).c_str());
        return;
    }
    const vexo::tool::PrepareConfig config = GeneratorConfig();
    size_t stops = 0, elements = 0;
    for (auto _ : state) {
        vexo::tool::Prepared p = vexo::tool::PreparePath(read.program, config);
        if (p.error) {
            state.SkipWithError(("preparation refused the program: " + p.error->message).c_str());
            return;
        }
        elements = p.elements.size();
        stops = 0;
        for (const vexo::tool::PathSegment& e : p.elements) stops += e.stopBefore ? 1 : 0;
        benchmark::DoNotOptimize(p);
    }
    state.counters["lines/s"] = benchmark::Counter(double(LinesOf(text)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stops"] = double(stops);
    state.counters["elements"] = double(elements);
}
BENCHMARK(BM_PreparePath)->Arg(100000)->Unit(benchmark::kMillisecond);

// The streaming preparer over a file of a million lines, fed the read program's moves,
// actions and messages one by one and emptied after each: preparation alone, in lines of
// the file per second, and the peak of bytes it allocates (its window, not the file).
void BM_StreamPrepare(benchmark::State& state) {
    const std::string text = CamFile(1000000);
    const vexo::tool::GcodeResult read = vexo::tool::ParseGcode(text);
    if (!read.errors.empty()) {
        state.SkipWithError(("the reader refused the file: " + read.errors.front().message).c_str());
        return;
    }
    const vexo::tool::Program& program = read.program;
    const vexo::tool::PrepareConfig config = GeneratorConfig();
    size_t elements = 0;
    long long peak = 0, allocations = 0;
    for (auto _ : state) {
        elements = 0;
        const long long allocationsBefore = vexo::bench::Allocations();
        peak = std::max(peak, PeakOf([&] {
            vexo::tool::FeedSurvey survey(config);
            for (const vexo::tool::Move& m : program.moves) survey.Add(m);
            vexo::tool::PathPreparer preparer(config, survey);
            vexo::tool::PreparedItem item;
            size_t a = 0, g = 0;
            for (size_t i = 0; i < program.moves.size(); ++i) {
                for (; a < program.actions.size() && program.actions[a].beforeMove <= i; ++a)
                    preparer.Add(program.actions[a]);
                for (; g < program.messages.size() && program.messages[g].beforeMove <= i; ++g)
                    preparer.Add(program.messages[g]);
                preparer.Add(program.moves[i]);
                while (preparer.Next(item)) elements += item.kind == vexo::tool::PreparedItem::Kind::Element;
            }
            preparer.Finish();
            while (preparer.Next(item)) elements += item.kind == vexo::tool::PreparedItem::Kind::Element;
            if (preparer.Error()) state.SkipWithError(preparer.Error()->message.c_str());
        }));
        allocations = vexo::bench::Allocations() - allocationsBefore;
    }
    state.counters["lines/s"] = benchmark::Counter(double(LinesOf(text)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["elements"] = double(elements);
    state.counters["peak_bytes"] = double(peak);
    state.counters["allocations"] = double(allocations);
}
BENCHMARK(BM_StreamPrepare)->Unit(benchmark::kMillisecond);

// A million lines read and prepared once: the file's own bytes, the peak of bytes allocated
// while reading it and while preparing it, and what the read program and the prepared
// runs keep.
void BM_MillionLineMemory(benchmark::State& state) {
    const std::string text = CamFile(1000000);
    for (auto _ : state) {
        const long long before = vexo::bench::BytesInUse();
        vexo::tool::GcodeResult read;
        const long long readPeak = PeakOf([&] { read = vexo::tool::ParseGcode(text); });
        const long long programBytes = vexo::bench::BytesInUse() - before;
        if (!read.errors.empty()) {
            state.SkipWithError(("the reader refused the file: " + read.errors.front().message).c_str());
            return;
        }
        vexo::tool::Prepared prepared;
        const long long preparePeak =
            PeakOf([&] { prepared = vexo::tool::PreparePath(read.program, GeneratorConfig()); });
        const long long preparedBytes = vexo::bench::BytesInUse() - before - programBytes;
        state.counters["file_bytes"] = double(text.size());
        state.counters["lines"] = double(LinesOf(text));
        state.counters["read_peak_bytes"] = double(readPeak);
        state.counters["prepare_peak_bytes"] = double(preparePeak);
        state.counters["held_after_read"] = double(programBytes);
        state.counters["held_after_prepare"] = double(preparedBytes);
        state.counters["peak_bytes_per_line"] = double(std::max(readPeak, programBytes + preparePeak)) /
                                                double(LinesOf(text));
    }
}
BENCHMARK(BM_MillionLineMemory)->Iterations(1)->Unit(benchmark::kSecond);

// A generated CAM file of `lines` lines written to a file, removed at the end; under ten
// lines, one feed move.
class CamFileOnDisk {
public:
    explicit CamFileOnDisk(int lines)
        : text_(lines < 10 ? "G21 G90\nG1 X10 Y5 F600\nM30\n" : CamFile(lines)) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("vexo-bench-" + std::to_string(lines) + ".nc")).string();
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f) {
            std::fwrite(text_.data(), 1, text_.size(), f);
            std::fclose(f);
        }
    }
    ~CamFileOnDisk() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }
    long long Lines() const { return LinesOf(text_); }

private:
    std::string text_, path_;
};

// A file checked as vexo check and run take it, in two passes from the disk: the first reads
// the whole file for its facts and refusals, the second reads it again and prepares it item
// by item (the generator's walk apart: see bench_lookahead). Lines of the file per second
// over both passes, the peak of bytes allocated (the file is never held), and the time from
// the start to the first prepared element, which is when a run's first point can go out.
void BM_TwoPassFile(benchmark::State& state) {
    const CamFileOnDisk file(static_cast<int>(state.range(0)));
    const vexo::tool::PrepareConfig config = GeneratorConfig();
    long long peak = 0;
    double firstElement = 0.0;
    size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        peak = std::max(peak, PeakOf([&] {
            const auto start = std::chrono::steady_clock::now();
            std::string error;
            auto path = vexo::tool::ToolPathFile::Open(file.Path(), {}, config, error);
            if (!path || path->Facts().Refused()) {
                state.SkipWithError(path ? "the file was refused" : error.c_str());
                return;
            }
            vexo::tool::PreparedItem item;
            while (path->NextPrepared(item)) {
                if (item.kind != vexo::tool::PreparedItem::Kind::Element) continue;
                if (elements++ == 0)
                    firstElement = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }));
    }
    state.counters["lines/s"] = benchmark::Counter(double(file.Lines()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["elements"] = double(elements);
    state.counters["peak_bytes"] = double(peak);
    state.counters["first_element_s"] = firstElement;
}
BENCHMARK(BM_TwoPassFile)->Arg(3)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The same file in one pass, as vexo check takes it when the rapid rate is the
// configuration's (a machine file's rapid rates): the pass that prepares gathers the facts.
void BM_OnePassFile(benchmark::State& state) {
    const CamFileOnDisk file(static_cast<int>(state.range(0)));
    vexo::tool::PrepareConfig config = GeneratorConfig();
    config.rapidFeed = 100.0;
    long long peak = 0;
    size_t elements = 0;
    for (auto _ : state) {
        elements = 0;
        peak = std::max(peak, PeakOf([&] {
            std::string error;
            auto path = vexo::tool::ToolPathFile::Open(file.Path(), {}, config, error);
            if (!path || !path->TakeOnePass()) {
                state.SkipWithError(path ? "two passes were needed" : error.c_str());
                return;
            }
            vexo::tool::PreparedItem item;
            while (path->NextPrepared(item))
                elements += item.kind == vexo::tool::PreparedItem::Kind::Element ? 1 : 0;
            if (path->Facts().Refused()) state.SkipWithError("the file was refused");
        }));
    }
    state.counters["lines/s"] = benchmark::Counter(double(file.Lines()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["elements"] = double(elements);
    state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_OnePassFile)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
