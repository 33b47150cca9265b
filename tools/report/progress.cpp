// The progress bar, the plain progress lines and the elapsed-time display.
#include "report/progress.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

// Clears from the cursor to the end of the terminal line.
constexpr const char* kClearToEnd = "\033[K";
// One interval shared by two displays: the progress bar redraws at most this often, and the
// elapsed-time line redraws this often.
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

std::string FormatDuration(double seconds) {
    // Negative and non-finite values read as 0, so they print "0:00".
    if (!std::isfinite(seconds) || seconds < 0.0) seconds = 0.0;
    // Rounded to the nearest second: 65.4 gives "1:05", and 3599.6 rounds to 3600, which gives
    // "1:00:00".
    const long total = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (total >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
    return buf;
}

std::string FormatEstimate(double seconds) {
    if (!std::isfinite(seconds)) return "longer than can be timed";
    // Below 59.95 one decimal cannot round up to "60.0"; from there on the clock form is used.
    // Negative values show "0.0 s", while infinity and NaN take the text above.
    if (seconds < 59.95) return FormatFixed(std::max(0.0, seconds), 1) + " s";
    return FormatDuration(seconds);
}

std::string ProgressDisplay::BarLine(const ProgressState& s, int width) {
    // NaN counts as 0; anything outside 0 to 1 is clamped.
    const double f = std::clamp(std::isfinite(s.fraction) ? s.fraction : 0.0, 0.0, 1.0);
    // Rounded to a whole cell: at width 30, a fraction of 0.5 fills 15 cells and 0.51 also fills
    // 15 (15.3 rounds to 15).
    const int filled = static_cast<int>(f * width + 0.5);
    std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(width - filled), '-') + "]";
    char buf[160];
    // Without a segment count or with a negative time left, the line shows the file line out of
    // lastLine; the percentage is truncated, so 0.999 shows 99%.
    if (s.segments == 0 || s.remaining < 0.0)
        std::snprintf(buf, sizeof buf, " %3d%%  line %d of %d", static_cast<int>(f * 100.0),
                      s.line, s.lastLine);
    else
        std::snprintf(buf, sizeof buf, " %3d%%  segment %zu/%zu (line %d)  %s left",
                      static_cast<int>(f * 100.0), s.segment, s.segments, s.line,
                      FormatDuration(s.remaining).c_str());
    return bar + buf;
}

std::string ProgressDisplay::PlainLine(const ProgressState& s) {
    const double f = std::clamp(std::isfinite(s.fraction) ? s.fraction : 0.0, 0.0, 1.0);
    char buf[160];
    if (s.segments == 0 || s.remaining < 0.0)
        std::snprintf(buf, sizeof buf, "progress %3d%%, line %d of %d", static_cast<int>(f * 100.0),
                      s.line, s.lastLine);
    else
        std::snprintf(buf, sizeof buf, "progress %3d%%, segment %zu of %zu (line %d), %s left",
                      static_cast<int>(f * 100.0), s.segment, s.segments, s.line,
                      FormatDuration(s.remaining).c_str());
    return buf;
}

void ProgressDisplay::Update(const ProgressState& state) {
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        // The first draw always happens; after it, updates within 100 ms of the last draw are
        // dropped.
        if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
        lastDraw_ = now;
        drawn_ = true;
        std::fprintf(out_, "\r%s%s", BarLine(state).c_str(), kClearToEnd);
        std::fflush(out_);
        return;
    }
    const double f = std::clamp(std::isfinite(state.fraction) ? state.fraction : 0.0, 0.0, 1.0);
    // Plain output prints only when the tenth changes; lastTenth_ starts at -1, so the first
    // update prints, and a fraction of 1.0 gives tenth 10.
    const int tenth = static_cast<int>(f * 10.0);
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    std::fprintf(out_, "%s\n", PlainLine(state).c_str());
    std::fflush(out_);
}

void ProgressDisplay::Finish(const std::string& message) {
    // The bar is wiped only if one was drawn, and drawn_ is reset so the next Update draws at
    // once.
    if (terminal_ && drawn_) std::fprintf(out_, "\r%s", kClearToEnd);
    if (!message.empty()) std::fprintf(out_, "%s\n", message.c_str());
    std::fflush(out_);
    drawn_ = false;
}

void RunWithElapsedTime(const std::function<void()>& work, const std::string& what,
                        std::FILE* out, bool show) {
    // Without display the work runs on the calling thread, with no thread at all.
    if (!show) {
        work();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is checked under the lock before and after each wait: once done is set the
        // loop ends, and otherwise the line is redrawn every 100 ms, so work finished within 100
        // ms prints no time at all.
        while (!cv.wait_for(lock, kRedrawEvery, [&] { return done; })) {
            const double secs =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(out, "\r%s... %.1f s%s", what.c_str(), secs, kClearToEnd);
            std::fflush(out);
        }
    }
    // Joined before the line is cleared. The work must not throw: an exception leaving a
    // std::thread ends the program.
    worker.join();
    std::fprintf(out, "\r%s", kClearToEnd);
    std::fflush(out);
}

}  // namespace vexo::tool
