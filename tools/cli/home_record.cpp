// What a homing leaves for the commands after it. See home_record.h.
#include "cli/home_record.h"

#include <cstdio>
#include <string>

#include "cli/kept_state.h"

namespace vexo::tool {

void RecordHoming(const MotionOptions& options, const RunConfig& run, bool simulated,
                  const HomingResult& result) {
    KeptState kept;
    std::string reason;
    if (!kept.Open(options, simulated, reason)) {
        std::fprintf(stderr, "vexo: %s: the homing is not kept\n", reason.c_str());
        return;
    }
    if (!kept.Active()) return;
    MachineState& state = kept.Edit();
    std::array<bool, 3> homed{};
    for (const AxisHomed& a : result.axes) {
        if (a.axis < 0 || a.axis > 2) continue;
        homed[static_cast<size_t>(a.axis)] = true;
        state.zeroCounts[static_cast<size_t>(a.axis)] = a.zeroCounts;
    }
    // Every axis homed now, or this time some and the rest before (their zeros still hold:
    // nothing reset their counts, and the next job checks where they stand).
    bool all = true;
    for (size_t i = 0; i < 3; ++i)
        if (run.axes[i] != 0 && !homed[i] && !state.homed) all = false;
    state.homed = all;
    state.job.clear();
    state.jobLine = 0;
    // Where every axis stands now: the homed ones backed off their switches, and one whose
    // search failed wherever it stopped.
    kept.ReadAxes(run, true);
    if (kept.Save() && all)
        std::printf("Machine homed; kept in %s.\n", kept.Path().c_str());
}

}  // namespace vexo::tool
