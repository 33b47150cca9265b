// The kept state of a machine: its text, read strictly, and its atomic write.
#include "cli/machine_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "cli/machine_text.h"
#include "toolpath/tool_table.h"

namespace vexo::tool {

namespace {

// Written into every state and required to match exactly on reading, so a state of any other
// version is refused rather than misread.
constexpr int kStateVersion = 1;

// "g54", ... "g59", "g59_1", "g59_2", "g59_3": the keys of the work systems' origins.
std::string OriginKey(int system) {
    // A name such as "G59.1" becomes "origin_g59_1": lowercased, with its dot made an underscore,
    // since a key may not hold a dot.
    std::string name = WorkSystemName(system);
    for (char& c : name)
        c = c == '.' ? '_' : static_cast<char>(std::tolower(c));
    return "origin_" + name;
}

// The shortest text that reads back as the same double.
std::string Number(double v) {
    char text[32];
    // to_chars with no format gives the shortest text that reads back as the same double, e.g. 0.1
    // as "0.1"; 32 characters hold any double.
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string Triple(double a, double b, double c) {
    // Also used for the int32 counts, which convert to double exactly, so they print with no
    // fraction.
    return "[" + Number(a) + ", " + Number(b) + ", " + Number(c) + "]";
}
std::string Triple(const Point3& p) { return Triple(p.x, p.y, p.z); }

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Control bytes, tab included, are dropped rather than escaped, since the reader refuses a
        // control byte anywhere but a tab.
        if (static_cast<unsigned char>(c) < 0x20) continue;  // a line break would end the value
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Ties the file's name to the caller's reason string; every check sets the reason as "where:line:
// why" and returns false, so ReadEntry can return a check's result directly.
struct Reader {
    const std::string& where;
    std::string& reason;
    bool Fail(int line, const std::string& why) {
        reason = where + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    bool Three(const MachineEntry& e, double out[3]) {
        if (e.value.kind != MachineValue::Kind::Numbers || e.value.numbers.size() != 3)
            return Fail(e.line, e.key + ": give three numbers [x, y, z]");
        for (int i = 0; i < 3; ++i) {
            if (!std::isfinite(e.value.numbers[static_cast<size_t>(i)]))
                return Fail(e.line, e.key + ": not a finite number");
            out[i] = e.value.numbers[static_cast<size_t>(i)];
        }
        return true;
    }
    bool Point(const MachineEntry& e, Point3& p) {
        double v[3];
        if (!Three(e, v)) return false;
        p = {v[0], v[1], v[2]};
        return true;
    }
    bool Counts(const MachineEntry& e, std::array<int32_t, 3>& out) {
        double v[3];
        if (!Three(e, v)) return false;
        for (int i = 0; i < 3; ++i) {
            // Whole numbers within int32 only: 2.5 or 3e9 is refused, so the cast after cannot
            // overflow or lose a fraction.
            if (v[i] != std::floor(v[i]) || v[i] < std::numeric_limits<int32_t>::min() ||
                v[i] > std::numeric_limits<int32_t>::max())
                return Fail(e.line, e.key + ": counts are whole numbers within 32 bits");
            out[static_cast<size_t>(i)] = static_cast<int32_t>(v[i]);
        }
        return true;
    }
    bool Flag(const MachineEntry& e, bool& out) {
        if (e.value.kind != MachineValue::Kind::Flag)
            return Fail(e.line, e.key + ": give true or false");
        out = e.value.flag;
        return true;
    }
};

// Dispatches on the key and fills one field of s; entries may come in any order, and since a
// repeated key never reaches here, each field is set once at most. versioned records that the
// version key was seen.
bool ReadEntry(Reader& r, const MachineEntry& e, MachineState& s, bool& versioned) {
    const std::string& k = e.key;
    const MachineValue& v = e.value;
    if (k == "version") {
        if (v.kind != MachineValue::Kind::Number || v.number != kStateVersion)
            return r.Fail(e.line, "version: this tool reads version " +
                                      std::to_string(kStateVersion) + " of the state");
        versioned = true;
        return true;
    }
    if (k == "homed") return r.Flag(e, s.homed);
    if (k == "zero_counts") return r.Counts(e, s.zeroCounts);
    if (k == "counts") {
        // counts is optional, so it is read into a local array and only then assigned, which also
        // makes the key's presence mark the counts as known.
        std::array<int32_t, 3> c{};
        if (!r.Counts(e, c)) return false;
        s.counts = c;
        return true;
    }
    if (k == "job") {
        if (v.kind != MachineValue::Kind::Text) return r.Fail(e.line, "job: give the file's name");
        s.job = v.text;
        return true;
    }
    if (k == "job_line") {
        // A whole number from 0 to 1e9, so the cast to int fits.
        if (v.kind != MachineValue::Kind::Number || v.number < 0 || v.number > 1e9 ||
            v.number != std::floor(v.number))
            return r.Fail(e.line, "job_line: give a line number");
        s.jobLine = static_cast<int>(v.number);
        return true;
    }
    if (k == "active") {
        // The text must match a work system's name exactly, as WorkSystemName gives it.
        for (int n = 0; n < kWorkSystems; ++n)
            if (v.kind == MachineValue::Kind::Text && v.text == WorkSystemName(n)) {
                s.coords.active = n;
                return true;
            }
        return r.Fail(e.line, "active: give a work system, \"G54\" to \"G59.3\"");
    }
    // Each key is compared against the origin key of every work system, built anew for each
    // comparison.
    for (int n = 0; n < kWorkSystems; ++n)
        if (k == OriginKey(n)) return r.Point(e, s.coords.origins[static_cast<size_t>(n)]);
    for (int n = 0; n < kWorkSystems; ++n)
        if (k == OriginKey(n) + "_rotation") {
            // Any finite angle from -360 to 360 inclusive is taken.
            if (v.kind != MachineValue::Kind::Number || !(std::fabs(v.number) <= 360.0))
                return r.Fail(e.line, k + ": give an angle in degrees, within 360");
            s.coords.rotation[static_cast<size_t>(n)] = v.number;
            return true;
        }
    if (k == "g92") return r.Point(e, s.coords.g92);
    if (k == "g92_applied") return r.Flag(e, s.coords.g92Applied);
    if (k == "g28") return r.Point(e, s.coords.g28);
    if (k == "g30") return r.Point(e, s.coords.g30);
    if (k == "tool") {
        // A whole number from 0 to kMaxToolNumber; 0 stands for no tool in the spindle.
        if (v.kind != MachineValue::Kind::Number || v.number < 0 || v.number > kMaxToolNumber ||
            v.number != std::floor(v.number))
            return r.Fail(e.line, "tool: give the tool in the spindle, 0 for none");
        s.coords.tool = static_cast<int>(v.number);
        return true;
    }
    if (k == "tool_offset") return r.Point(e, s.coords.toolOffset);
    return r.Fail(e.line, "unknown key '" + k + "'");
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so it loops until all is written; EINTR is
        // retried, and an error or a zero-byte write ends it with errno left for the caller.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "a/b/mill.state" gives "a/b", "/mill.state" gives "/", and "mill.state" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string FormatMachineState(const MachineState& s) {
    std::ostringstream out;
    out << "# Where this machine stands, kept by vexo between commands. Written whole after\n"
           "# every command that moves or sets anything; not meant to be edited.\n";
    out << "version = " << kStateVersion << "\n";
    out << "homed = " << (s.homed ? "true" : "false") << "\n";
    out << "zero_counts = " << Triple(s.zeroCounts[0], s.zeroCounts[1], s.zeroCounts[2]) << "\n";
    // Keys left out here read back as MachineState's defaults: counts only once known, the job and
    // its line only while a job is set, and a rotation only when nonzero.
    if (s.counts)
        out << "counts = " << Triple((*s.counts)[0], (*s.counts)[1], (*s.counts)[2]) << "\n";
    if (!s.job.empty()) {
        out << "job = " << Quote(s.job) << "\n";
        out << "job_line = " << s.jobLine << "\n";
    }
    out << "active = \"" << WorkSystemName(s.coords.active) << "\"\n";
    for (int n = 0; n < kWorkSystems; ++n)
        out << OriginKey(n) << " = " << Triple(s.coords.origins[static_cast<size_t>(n)]) << "\n";
    for (int n = 0; n < kWorkSystems; ++n)
        if (const double r = s.coords.rotation[static_cast<size_t>(n)]; r != 0.0)
            out << OriginKey(n) << "_rotation = " << Number(r) << "\n";
    out << "g92 = " << Triple(s.coords.g92) << "\n";
    out << "g92_applied = " << (s.coords.g92Applied ? "true" : "false") << "\n";
    out << "g28 = " << Triple(s.coords.g28) << "\n";
    out << "g30 = " << Triple(s.coords.g30) << "\n";
    out << "tool = " << s.coords.tool << "\n";
    out << "tool_offset = " << Triple(s.coords.toolOffset) << "\n";
    return out.str();
}

bool ParseMachineState(const std::string& where, const std::string& text, MachineState& state,
                       std::string& reason) {
    const MachineText parsed = ParseMachineText(text);
    Reader r{where, reason};
    // Either a syntax error from the text reader or the first bad entry ends the read, with the
    // file's name and line in the reason.
    if (parsed.error) return r.Fail(parsed.error->line, parsed.error->message);
    // The state is flat keys only; any [section] is refused.
    if (!parsed.sections.empty())
        return r.Fail(parsed.sections.front().line, "a state file has no sections");
    MachineState s;
    bool versioned = false;
    for (const MachineEntry& e : parsed.entries)
        if (!ReadEntry(r, e, s, versioned)) return false;
    // Every entry may be valid and the file still be refused, since a state file must carry its
    // version.
    if (!versioned) {
        reason = where + ": not a state file of this tool (no version)";
        return false;
    }
    // The caller's state is replaced only after every entry is read, so a failed read leaves it as
    // it was.
    state = s;
    return true;
}

bool LoadMachineState(const std::string& path, MachineState& state, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a file that does not exist counts as a machine never homed; any other open failure
        // is an error with its reason.
        if (errno == ENOENT) {
            state = MachineState{};
            return true;
        }
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    // Reads in 4096-byte blocks, and the gcount test also takes the last, partial block; it stops
    // once past kMachineTextMax, so an oversized file is never read whole.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > kMachineTextMax) {
            reason = path + ": too long for a state file";
            return false;
        }
    }
    return ParseMachineState(path, text, state, reason);
}

bool SaveMachineState(const std::string& path, const MachineState& state, std::string& reason) {
    return WriteWhole(path, FormatMachineState(state), reason);
}

bool SaveToolTable(const std::string& path, const ToolTable& table, std::string& reason) {
    return WriteWhole(path, FormatToolTable(table), reason);
}

bool WriteWhole(const std::string& path, const std::string& text, std::string& reason) {
    // O_TRUNC means a ".new" file left behind by an earlier failed write is simply overwritten.
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The data is forced to the disk before the rename, so the new name never points at unflushed
    // text.
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is kept before close, which may change it, so a write or fsync failure reports its own
    // cause.
    const int error = errno;
    ::close(fd);
    // On failure the reason is the write's error if writing failed, else the rename's, and the
    // temporary file is removed; the old file is left as it was.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        reason = "cannot write " + path + ": " + std::strerror(written ? errno : error);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or flushed does not fail the write: the rename has already
    // been done.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string StatePathFor(const std::string& machineFile) {
    if (machineFile.empty()) return {};
    const size_t slash = machineFile.find_last_of('/');
    const size_t dot = machineFile.find_last_of('.');
    // Only a dot after the last slash, and not the name's first character, starts an extension:
    // "mill.toml" gives "mill.state", "dir.d/mill" gives "dir.d/mill.state", ".mill" gives
    // ".mill.state".
    const bool extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (extension ? machineFile.substr(0, dot) : machineFile) + ".state";
}

double CountsToMachine(int32_t counts, int32_t zeroCounts, double scale) {
    // Counts 5000, zero 1000 and scale 400 give 10 mm; a scale of 0 gives 0 rather than dividing
    // by it. The subtraction is done in double, so it cannot overflow int32.
    return scale != 0.0 ? (static_cast<double>(counts) - zeroCounts) / scale : 0.0;
}

int32_t MachineToCounts(double machine, int32_t zeroCounts, double scale) {
    // The inverse of CountsToMachine, rounded to the nearest count: 10 mm at scale 400 with zero
    // 1000 gives 5000. Results past int32 are clamped to its ends, and a NaN fails the test below
    // and gives the minimum.
    const double counts = std::round(machine * scale) + zeroCounts;
    if (!(counts >= std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (counts > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(counts);
}

}  // namespace vexo::tool
