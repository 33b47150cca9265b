// The C face of the tool-path library (include/vexo_toolpath.h): checks every argument,
// forwards to ToolPathFile and turns its results into the header's codes and structs. No
// exception leaves this file: each exported function runs its body through Guarded.
#include "vexo_toolpath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "toolpath/toolpath_file.h"

using vexo::tool::Action;
using vexo::tool::ActionType;
using vexo::tool::Decision;
using vexo::tool::GcodeError;
using vexo::tool::GcodeMessage;
using vexo::tool::GcodeOptions;
using vexo::tool::JoinWhy;
using vexo::tool::Move;
using vexo::tool::MoveType;
using vexo::tool::PathSegment;
using vexo::tool::Point3;
using vexo::tool::PrepareConfig;
using vexo::tool::PreparedItem;
using vexo::tool::ProgramItem;
using vexo::tool::ToolPathFile;

// Which sequence the second pass is handing out.
enum class Pass { None, Read, Prepared };

// The opaque handle given to C callers. It owns the ToolPathFile, records whether speed callbacks
// were supplied, and tracks which item sequence is in progress. It also keeps the text that
// TpErrorText returns.
struct TpFile {
    std::unique_ptr<ToolPathFile> file;
    bool hasSpeeds = false;
    Pass pass = Pass::None;
    std::string error;
    // The strings of the last item handed out, which its char pointers point into.
    std::string itemText, itemText2;
};

namespace {

// Settings arrive in mm per minute, and the preparation works in mm per second: 600 mm/min becomes
// 10 mm/s.
constexpr double kMmPerMinute = 1.0 / 60.0;
// Coordinates beyond this are no machine's, mm (the preparation's own bound).
constexpr double kFar = 1e6;

// The open handles: a call with any other pointer is refused, closed ones included.
std::mutex handlesLock;
// A function-local static, built on first use. Every access goes through handlesLock.
std::unordered_set<const TpFile*>& Handles() {
    static std::unordered_set<const TpFile*> handles;
    return handles;
}
bool IsOpen(const TpFile* f) {
    if (!f) return false;
    std::lock_guard<std::mutex> hold(handlesLock);
    return Handles().count(f) != 0;
}

// Per thread, so concurrent opens on different threads do not overwrite each other's reason.
// TpLastOpenError returns a pointer into this string, and it stays valid until the same thread
// opens again.
thread_local std::string lastOpenError;

const char* const kNoHandle = "no such handle: null or closed";

// Runs body, turning any exception into a code and, with a handle, its text.
template <typename Body>
int32_t Guarded(TpFile* f, Body&& body) {
    // bad_alloc is caught before std::exception because it derives from it. With a null handle,
    // only the code is returned.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        if (f) f->error = "out of memory";
        return TpErrMemory;
    } catch (const std::exception& e) {
        if (f) f->error = std::string("internal failure: ") + e.what();
        return TpErrInternal;
    } catch (...) {
        if (f) f->error = "internal failure";
        return TpErrInternal;
    }
}

// Needs a non-null handle; every caller has checked it with IsOpen first.
int32_t Fail(TpFile* f, int32_t code, std::string why) {
    f->error = std::move(why);
    return code;
}

// A setting's range: lo..hi, or also exactly 0 when zeroMeansNone.
struct Range {
    const char* name;
    double lo, hi;
    bool zeroMeansNone;
    bool lowOpen;  // above lo rather than from it
};

// Non-finite values fail before the zero case is tried. So rapid_mm_per_min 0 passes through
// zeroMeansNone, while tick_rate 0 fails its open lower bound.
bool Within(double v, const Range& r) {
    if (!std::isfinite(v)) return false;
    if (r.zeroMeansNone && v == 0.0) return true;
    return (r.lowOpen ? v > r.lo : v >= r.lo) && v <= r.hi;
}

// For example: "tick_rate is 0: it must be above 0 to 1000".
std::string RangeText(const Range& r, double v) {
    char text[200];
    std::snprintf(text, sizeof text, "%s is %g: it must be %s%g to %g%s", r.name, v,
                  r.lowOpen ? "above " : "", r.lo, r.hi, r.zeroMeansNone ? ", or 0" : "");
    return text;
}

// The settings checked; an empty string when they are sound, else why not.
std::string CheckSettings(const TpSettings& s) {
    // Checked in this order, and only the first failing setting is reported.
    const std::pair<double, Range> numbers[] = {
        {s.tick_rate, {"tick_rate", 0.0, 1000.0, false, true}},
        {s.tolerance_mm, {"tolerance_mm", 1e-6, 1e3, false, false}},
        {s.rapid_mm_per_min, {"rapid_mm_per_min", 1e-3, 1e7, true, false}},
        {s.max_feed_mm_per_min, {"max_feed_mm_per_min", 1e-3, 1e7, true, false}},
        {s.feed_override_percent, {"feed_override_percent", 0.0, 1000.0, false, true}},
        {s.default_feed_mm_per_min, {"default_feed_mm_per_min", 1e-3, 1e7, true, false}},
        {s.start_mm[0], {"start_mm[0]", -kFar, kFar, false, false}},
        {s.start_mm[1], {"start_mm[1]", -kFar, kFar, false, false}},
        {s.start_mm[2], {"start_mm[2]", -kFar, kFar, false, false}},
    };
    for (const auto& [v, range] : numbers)
        if (!Within(v, range)) return RangeText(range, v);
    if (s.exact_stop != 0 && s.exact_stop != 1)
        return "exact_stop is " + std::to_string(s.exact_stop) + ": it must be 0 or 1";
    // Only one of the two callbacks is refused. hasSpeeds in OpenWith can then look at join_speed
    // alone.
    if ((s.join_speed == nullptr) != (s.arc_speed == nullptr))
        return "join_speed and arc_speed: give both or neither";
    return "";
}

// A callback's answer as the preparation takes it: no speed below 0, and NaN as a stop.
double Speed(double v) { return v > 0.0 ? v : 0.0; }

// read.defaultFeed stays in mm per minute, while every speed given to the preparation is converted
// to mm per second. feedOverride passes through as a percentage.
void MakeOptions(const TpSettings& s, GcodeOptions& read, PrepareConfig& prepare) {
    read.defaultFeed = s.default_feed_mm_per_min;
    read.start = {s.start_mm[0], s.start_mm[1], s.start_mm[2]};
    prepare.tickRate = s.tick_rate;
    prepare.tolerance = s.tolerance_mm;
    prepare.exactStop = s.exact_stop != 0;
    prepare.rapidFeed = s.rapid_mm_per_min * kMmPerMinute;
    prepare.maxFeed = s.max_feed_mm_per_min * kMmPerMinute;
    prepare.feedOverride = s.feed_override_percent;
    prepare.defaultFeed = s.default_feed_mm_per_min * kMmPerMinute;
    if (s.join_speed && s.arc_speed) {
        const TpJoinSpeedFn join = s.join_speed;
        const TpArcSpeedFn arc = s.arc_speed;
        // The C function pointers are captured by value. Speed turns negative answers and NaN into
        // 0, since NaN > 0 is false.
        prepare.joinSpeed = [join](const Point3& a, const Point3& b, double la, double lb) {
            return Speed(join(a.x, a.y, a.z, b.x, b.y, b.z, la, lb));
        };
        prepare.arcSpeed = [arc](double r, const Point3& n) {
            return Speed(arc(r, n.x, n.y, n.z));
        };
    } else {
        // The first pass checks the moves under the whole configuration; what it asks of the
        // generator is answered as by one that passes no join, and the second pass is refused
        // before it prepares anything.
        prepare.joinSpeed = [](const Point3&, const Point3&, double, double) { return 0.0; };
        prepare.arcSpeed = [](double, const Point3&) { return 0.0; };
    }
}

// Opens through make(read, prepare), which returns the file or null with the reason.
template <typename Make>
TpFile* OpenWith(const TpSettings* settings, int32_t* error, Make&& make) {
    // A null settings pointer means the defaults. The struct is copied, so the caller's struct
    // need not outlive the call. The reason always goes to lastOpenError, whether the open
    // succeeds or fails.
    int32_t code = 0;
    TpFile* opened = nullptr;
    try {
        TpSettings s;
        TpDefaultSettings(&s);
        if (settings) s = *settings;
        std::string why = CheckSettings(s);
        if (!why.empty()) {
            code = TpErrSettings;
            lastOpenError = std::move(why);
        } else {
            GcodeOptions read;
            PrepareConfig prepare;
            MakeOptions(s, read, prepare);
            auto handle = std::make_unique<TpFile>();
            // Looking at join_speed alone is enough: CheckSettings has already ensured both
            // callbacks or neither.
            handle->hasSpeeds = s.join_speed != nullptr;
            code = make(read, prepare, handle->file, why);
            if (code == 0) {
                std::lock_guard<std::mutex> hold(handlesLock);
                // The handle is registered while unique_ptr still owns it. If the insert throws,
                // the handle is freed rather than leaked.
                Handles().insert(handle.get());
                opened = handle.release();
                lastOpenError.clear();
            } else {
                lastOpenError = std::move(why);
            }
        }
    } catch (const std::bad_alloc&) {
        code = TpErrMemory;
        lastOpenError = "out of memory";
    } catch (...) {
        code = TpErrInternal;
        lastOpenError = "internal failure";
    }
    // On success, 0 is written even though code already holds 0. On failure, the error code is
    // written. A null error pointer is skipped.
    if (error) *error = opened ? 0 : code;
    return opened;
}

// Copies text into a caller's buffer as the header says; returns its length or a code.
int32_t CopyText(TpFile* f, const std::string& text, char* out, size_t size) {
    // The length is capped so it and its terminating NUL fit an int32 result. A null buffer with
    // size 0 asks only for the length. For "abc", size 4 copies and returns 3, while size 3 fails
    // with "the text needs 4 bytes".
    const size_t n = std::min<size_t>(text.size(), INT32_MAX - 1);
    if (!out && size == 0) return static_cast<int32_t>(n);
    if (!out) return Fail(f, TpErrNull, "text is null with a size of " + std::to_string(size));
    if (size <= n)
        return Fail(f, TpErrBuffer, "the text needs " + std::to_string(n + 1) +
                                        " bytes, the buffer has " + std::to_string(size));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<int32_t>(n);
}

// Checks an index against count, naming what is counted.
bool IndexOk(TpFile* f, int32_t i, size_t count, const char* what) {
    // A negative index fails before the cast to size_t, so it cannot wrap into a huge
    // valid-looking index.
    if (i >= 0 && static_cast<size_t>(i) < count) return true;
    f->error = std::string(what) + " " + std::to_string(i) + " does not exist: there are " +
               std::to_string(count);
    return false;
}

std::string Located(const GcodeError& e) {
    // A line of 0 or below means the error has no line, and no prefix is added.
    return e.line > 0 ? "line " + std::to_string(e.line) + ": " + e.message : e.message;
}

void Put(double out[3], const Point3& p) {
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

// Any type other than Arc is reported as a line.
int32_t TypeOf(MoveType t) { return t == MoveType::Arc ? TpArc : TpLine; }

void FillMove(TpItem& out, const Move& m) {
    out.kind = TpItemMove;
    TpMove& o = out.move;
    o.type = TypeOf(m.type);
    o.line = m.line;
    o.rapid = m.rapid ? 1 : 0;
    o.exact_stop = m.corner.mode == vexo::tool::CornerMode::ExactStop ? 1 : 0;
    Put(o.start, m.start);
    Put(o.end, m.end);
    Put(o.center, m.center);
    Put(o.normal, m.normal);
    o.feed_mm_per_s = m.feed;
    o.length_mm = vexo::tool::MoveLength(m);
}

void FillElement(TpItem& out, const PathSegment& s) {
    out.kind = TpItemElement;
    TpElement& o = out.element;
    o.type = TypeOf(s.type);
    o.line = s.line;
    o.origin = s.origin == PathSegment::Origin::Blend     ? TpBlend
               : s.origin == PathSegment::Origin::Trimmed ? TpTrimmed
                                                          : TpProgrammed;
    o.stop_before = s.stopBefore ? 1 : 0;
    Put(o.start, s.start);
    Put(o.end, s.end);
    Put(o.center, s.center);
    Put(o.normal, s.normal);
    o.length_mm = s.length;
    o.feed_mm_per_s = s.feed;
}

void FillAction(TpFile* f, TpItem& out, const Action& a) {
    out.kind = TpItemAction;
    TpAction& o = out.action;
    switch (a.type) {
        case ActionType::Spindle: o.kind = TpSpindle; break;
        case ActionType::Coolant: o.kind = TpCoolant; break;
        case ActionType::Dwell: o.kind = TpDwell; break;
        case ActionType::Pause: o.kind = TpPause; break;
    }
    o.line = a.line;
    // The spindle, coolant, pause and number fields are filled for every action kind, not only the
    // kind they describe.
    o.spindle = a.spindle == vexo::tool::SpindleState::Clockwise          ? TpSpindleClockwise
                : a.spindle == vexo::tool::SpindleState::CounterClockwise ? TpSpindleCounterClockwise
                                                                          : TpSpindleOff;
    o.mist = a.mist ? 1 : 0;
    o.flood = a.flood ? 1 : 0;
    o.pause = a.pause == vexo::tool::PauseKind::ToolChange     ? TpToolChange
              : a.pause == vexo::tool::PauseKind::OptionalStop ? TpOptionalStop
                                                               : TpProgramStop;
    o.tool = a.tool;
    o.rpm = a.rpm;
    o.dwell_seconds = a.seconds;
    // The message pointer refers to the handle's own string. It stays valid until the next action
    // or message item overwrites itemText. Items of other kinds use itemText2 or no text, so they
    // leave it alone.
    f->itemText = a.type == ActionType::Pause ? a.message : std::string();
    o.message = f->itemText.c_str();
}

void FillMessage(TpFile* f, TpItem& out, const GcodeMessage& m) {
    out.kind = TpItemMessage;
    out.message.line = m.line;
    f->itemText = m.text;
    out.message.text = f->itemText.c_str();
}

int32_t ReasonOf(JoinWhy why) {
    switch (why) {
        case JoinWhy::Reversal: return TpReasonReversal;
        case JoinWhy::ExactStop: return TpReasonExactStop;
        case JoinWhy::ExactStopAll: return TpReasonExactStopAll;
        case JoinWhy::Actions: return TpReasonActions;
        case JoinWhy::Sharp: return TpReasonSharp;
        case JoinWhy::Blended: return TpReasonBlended;
        case JoinWhy::Slowed: return TpReasonSlowed;
        case JoinWhy::Merged: return TpReasonMerged;
        case JoinWhy::Folded: return TpReasonFolded;
    }
    // Reached only for a value outside the enumerators.
    return TpReasonSlowed;
}

// The inverse of ReasonOf. TpReasonSlowed and any unknown code both fall to the default, Slowed.
JoinWhy WhyOf(int32_t reason) {
    switch (reason) {
        case TpReasonReversal: return JoinWhy::Reversal;
        case TpReasonExactStop: return JoinWhy::ExactStop;
        case TpReasonExactStopAll: return JoinWhy::ExactStopAll;
        case TpReasonActions: return JoinWhy::Actions;
        case TpReasonSharp: return JoinWhy::Sharp;
        case TpReasonBlended: return JoinWhy::Blended;
        case TpReasonMerged: return JoinWhy::Merged;
        case TpReasonFolded: return JoinWhy::Folded;
        default: return JoinWhy::Slowed;
    }
}

void FillDecision(TpFile* f, TpItem& out, const Decision& d) {
    out.kind = TpItemDecision;
    TpDecision& o = out.decision;
    o.reason = ReasonOf(d.why);
    o.line = d.line;
    o.stop = vexo::tool::IsStop(d.why) ? 1 : 0;
    // Clamped so that a very large count cannot wrap negative in the int32 field.
    o.count = static_cast<int32_t>(std::min<size_t>(d.count, INT32_MAX));
    Put(o.at, d.at);
    o.angle_deg = d.angle;
    o.radius_mm = d.radius;
    o.asked_mm_per_s = d.asked;
    o.given_mm_per_s = d.given;
    o.deviation_mm = d.deviation;
    f->itemText2 = vexo::tool::DecisionText(d);
    o.text = f->itemText2.c_str();
}

// Starts the second pass over when the other sequence was being handed out.
void UsePass(TpFile* f, Pass pass) {
    // Moving from the read sequence to the prepared one, or back, restarts the file. Alternating
    // calls therefore begin each sequence from its first item; the very first call does not
    // rewind.
    if (f->pass != pass && f->pass != Pass::None) f->file->Rewind();
    f->pass = pass;
}

// Clamps counts to int64 before they are stored in the facts.
int64_t Count(size_t n) { return static_cast<int64_t>(std::min<size_t>(n, INT64_MAX)); }

}  // namespace

extern "C" {

// Zeroes everything, so both callbacks are null and the feed settings are 0. CheckSettings accepts
// 0 for those through zeroMeansNone. Tick rate and tolerance come from PrepareConfig's own
// defaults.
int32_t TpDefaultSettings(TpSettings* settings) {
    if (!settings) return TpErrNull;
    const PrepareConfig defaults;
    *settings = TpSettings{};
    settings->tick_rate = defaults.tickRate;
    settings->tolerance_mm = defaults.tolerance;
    settings->feed_override_percent = 100.0;
    return 0;
}

TpFile* TpOpen(const char* path, const TpSettings* settings, int32_t* error) {
    // Refused before OpenWith, so the settings are never checked for a null path.
    if (!path) {
        lastOpenError = "path is null";
        if (error) *error = TpErrNull;
        return nullptr;
    }
    return OpenWith(settings, error,
                    [&](const GcodeOptions& read, const PrepareConfig& prepare,
                        std::unique_ptr<ToolPathFile>& file, std::string& why) -> int32_t {
                        file = ToolPathFile::Open(path, read, prepare, why);
                        if (file) return 0;
                        why = std::string(path) + ": " + why;
                        return TpErrOpen;
                    });
}

// Null text is allowed only with length 0, which opens an empty program.
TpFile* TpOpenText(const char* text, size_t n, const TpSettings* settings, int32_t* error) {
    if (!text && n > 0) {
        lastOpenError = "text is null with a length of " + std::to_string(n);
        if (error) *error = TpErrNull;
        return nullptr;
    }
    return OpenWith(settings, error,
                    [&](const GcodeOptions& read, const PrepareConfig& prepare,
                        std::unique_ptr<ToolPathFile>& file, std::string&) -> int32_t {
                        // This open reports no failure of its own; errors in the text surface
                        // later as refusals.
                        file = ToolPathFile::FromText(std::string(text ? text : "", n), read,
                                                      prepare);
                        return 0;
                    });
}

// Unknown and already-closed pointers are ignored. The handle leaves the set under the lock, so a
// concurrent IsOpen no longer finds it, and is deleted after the lock is released.
void TpClose(TpFile* file) {
    if (!file) return;
    {
        std::lock_guard<std::mutex> hold(handlesLock);
        if (Handles().erase(file) == 0) return;
    }
    delete file;
}

// The pointer refers to the handle's error string. A later call on the handle may change it, and
// TpClose frees it.
const char* TpErrorText(const TpFile* file) {
    return IsOpen(file) ? file->error.c_str() : kNoHandle;
}

const char* TpLastOpenError(void) { return lastOpenError.c_str(); }

int32_t TpCheck(TpFile* file, TpFacts* facts) {
    // An unopened handle gets a code only, since there is no handle to hold the text.
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        if (!facts) return Fail(file, TpErrNull, "facts is null");
        const auto& f = file->file->Facts();
        const size_t warnings = file->file->Warnings().size();
        // Filled locally and copied out only at the end, so the caller's struct stays unchanged if
        // anything throws. low_mm and high_mm stay zero when nothing moved.
        TpFacts o{};
        o.lines = f.read.lines;
        o.moves = Count(f.lines + f.arcs);
        o.line_moves = Count(f.lines);
        o.arcs = Count(f.arcs);
        o.helices = Count(f.helices);
        o.rapids = Count(f.rapids);
        o.actions = Count(f.read.actions);
        o.messages = Count(f.read.messages);
        o.dwells = Count(f.dwells);
        o.program_stops = Count(f.programStops);
        o.optional_stops = Count(f.optionalStops);
        o.tool_changes = Count(f.toolChanges);
        // A file that could not be prepared counts as one more refusal on top of the reading
        // errors.
        o.refusals = Count(f.read.errors.size() + (f.unprepared ? 1 : 0));
        o.notes = Count(f.read.notes.size());
        o.warnings = Count(warnings);
        o.first_move_line = f.firstMoveLine;
        o.last_move_line = f.lastMoveLine;
        o.end_line = f.read.endLine;
        o.lines_after_end = f.read.linesAfterEnd;
        o.moved = f.moved ? 1 : 0;
        o.held_whole = f.read.heldWhole ? 1 : 0;
        if (f.moved) {
            Put(o.low_mm, f.low);
            Put(o.high_mm, f.high);
        }
        o.path_length_mm = f.pathLength;
        o.chord_tolerance_mm = vexo::tool::ChordTolerance(file->file->Config());
        *facts = o;
        file->error.clear();
        return 0;
    });
}

int32_t TpRefusal(TpFile* file, int32_t i, int32_t* line, int32_t* count, char* text,
                  size_t size) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        const auto refusals = file->file->Facts().Refusals();
        if (!IndexOk(file, i, refusals.size(), "refusal")) return TpErrArgument;
        const GcodeError& e = refusals[static_cast<size_t>(i)];
        // The text is copied first. line and count are written only when the copy succeeds, and
        // the result is the text's length.
        const int32_t r = CopyText(file, e.message, text, size);
        if (r < 0) return r;
        if (line) *line = e.line;
        if (count) *count = e.count;
        file->error.clear();
        return r;
    });
}

int32_t TpNote(TpFile* file, int32_t i, int32_t* line, int32_t* count, char* text, size_t size) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        const auto& notes = file->file->Facts().read.notes;
        if (!IndexOk(file, i, notes.size(), "note")) return TpErrArgument;
        const auto& n = notes[static_cast<size_t>(i)];
        // Handed out as "word: what", so the buffer must fit both parts and the separator.
        const int32_t r = CopyText(file, n.word + ": " + n.what, text, size);
        if (r < 0) return r;
        if (line) *line = n.firstLine;
        if (count) *count = n.count;
        file->error.clear();
        return r;
    });
}

int32_t TpWarning(TpFile* file, int32_t i, char* text, size_t size) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        const auto warnings = file->file->Warnings();
        if (!IndexOk(file, i, warnings.size(), "warning")) return TpErrArgument;
        const int32_t r = CopyText(file, warnings[static_cast<size_t>(i)], text, size);
        if (r >= 0) file->error.clear();
        return r;
    });
}

// Returns 1 with an item, 0 at the end of the file, or a negative code. ReadFailed tells a true
// end from an input that stopped early.
int32_t TpNextRead(TpFile* file, TpItem* item) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        if (!item) return Fail(file, TpErrNull, "item is null");
        UsePass(file, Pass::Read);
        ProgramItem read;
        if (!file->file->NextRead(read)) {
            if (file->file->ReadFailed())
                return Fail(file, TpErrRead, "the file could not be read to its end");
            file->error.clear();
            return 0;
        }
        // Zeroed, so fields the item's kind does not fill read as 0 or null.
        TpItem out{};
        switch (read.kind) {
            case ProgramItem::Kind::Move: FillMove(out, read.move); break;
            case ProgramItem::Kind::Action: FillAction(file, out, read.action); break;
            case ProgramItem::Kind::Message: FillMessage(file, out, read.message); break;
        }
        *item = out;
        file->error.clear();
        return 1;
    });
}

int32_t TpNextElement(TpFile* file, TpItem* item) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        if (!item) return Fail(file, TpErrNull, "item is null");
        // These checks come before UsePass. A refused call leaves a read pass in progress where it
        // was.
        if (!file->hasSpeeds)
            return Fail(file, TpErrNoSpeeds,
                        "preparing needs the generator's speeds: set join_speed and arc_speed "
                        "(LookJoinSpeed and LookArcSpeed) in the settings");
        const auto& facts = file->file->Facts();
        if (facts.Refused()) {
            const auto refusals = facts.Refusals();
            // Reports the first refusal with its line, then how many others there are.
            std::string why = "the file is refused: " + Located(refusals.front());
            if (refusals.size() > 1)
                why += " (and " + std::to_string(refusals.size() - 1) + " more)";
            return Fail(file, TpErrRefused, std::move(why));
        }
        UsePass(file, Pass::Prepared);
        PreparedItem prepared;
        if (!file->file->NextPrepared(prepared)) {
            // A failure of the preparation is reported before a reading failure.
            if (const auto& e = file->file->PrepareError())
                return Fail(file, TpErrPrepare, "the preparation stopped: " + Located(*e));
            if (file->file->ReadFailed())
                return Fail(file, TpErrRead, "the file could not be read to its end");
            file->error.clear();
            return 0;
        }
        TpItem out{};
        switch (prepared.kind) {
            case PreparedItem::Kind::Element: FillElement(out, prepared.element); break;
            case PreparedItem::Kind::Action: FillAction(file, out, prepared.action); break;
            case PreparedItem::Kind::Message: FillMessage(file, out, prepared.message); break;
            case PreparedItem::Kind::Decision: FillDecision(file, out, prepared.decision); break;
        }
        *item = out;
        file->error.clear();
        return 1;
    });
}

int32_t TpRewind(TpFile* file) {
    if (!IsOpen(file)) return TpErrNull;
    return Guarded(file, [&]() -> int32_t {
        file->file->Rewind();
        // With the pass reset, the next call of either sequence starts from the beginning without
        // a second rewind.
        file->pass = Pass::None;
        file->error.clear();
        return 0;
    });
}

const char* TpReasonText(int32_t reason) {
    // Codes outside the reason range get null rather than text.
    if (reason < TpReasonReversal || reason > TpReasonFolded) return nullptr;
    try {
        // The preparation's own words, made once.
        static const std::vector<std::string> texts = [] {
            std::vector<std::string> t;
            for (int32_t r = TpReasonReversal; r <= TpReasonFolded; ++r)
                t.push_back(vexo::tool::DecisionKindText(WhyOf(r)));
            return t;
        }();
        return texts[static_cast<size_t>(reason)].c_str();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
