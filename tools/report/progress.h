// Showing the user that work is going on: a progress bar for a running path (plain progress
// lines when the output is not a terminal), and the elapsed time of a long blocking call.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "stream/progress_state.h"

namespace vexo::tool {

// "1:05" for 65 seconds; "0:00" for anything below one second or not finite.
std::string FormatDuration(double seconds);
// An estimate as check and run state it: "7.4 s" to a tenth under a minute, "1:05" beyond.
std::string FormatEstimate(double seconds);

class ProgressDisplay {
public:
    // A bar redrawn in place on a terminal; otherwise a line at every tenth of the way.
    ProgressDisplay(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    void Update(const ProgressState& state);
    // Ends the display with a closing line.
    void Finish(const std::string& message);

    // The bar line as drawn on a terminal, without the carriage return.
    static std::string BarLine(const ProgressState& state, int width = 30);
    // The line printed when the output is not a terminal.
    static std::string PlainLine(const ProgressState& state);

private:
    std::FILE* out_;
    bool terminal_;
    int lastTenth_ = -1;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

// Runs work on a worker thread; while it runs and `show` is true, shows "<what>... 2.4 s"
// on out, redrawn in place every tenth of a second, and clears it at the end. The work
// must not need the calling thread.
void RunWithElapsedTime(const std::function<void()>& work, const std::string& what,
                        std::FILE* out, bool show);

}  // namespace vexo::tool
