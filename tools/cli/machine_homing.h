// The homing a machine file describes: the axes `vexo home` homes, in order, and the limit
// switches a simulated network gives those axes, so that homing runs end to end on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/machine_file.h"
#include "cli/motion_options.h"
#include "sim/vexosim.h"
#include "stream/homing.h"
#include "stream/run_settings.h"

namespace vexo::tool {

// The axes to home, in the file's [homing] order (ZXY when it gives none): all the run's
// axes, or those `only` names ("ZX", letters, each once; homed in the file's order). false
// with a reason naming the axis for one without [axis.?.homing] or travel, or a letter that
// is not one of the run's axes.
bool MakeHomingSettings(const RunConfig& run, const MachineSetup& setup, const std::string& only,
                        HomingSettings& out, std::string& reason);

// The switches of a simulated network for the machine: each axis with homing and travel
// gets its home switch at its homing position, active on the side of its homing direction,
// and the other limit input at the far end of its travel (an axis that homes on the index
// gets limit1 at the home's end of the travel and limit2 at the other). The simulated axes
// power up in the middle of their travel: counts 0 stand there. The module of an axis is
// its address less 1, as start-up addresses the chain.
std::vector<vexosim::LimitSwitch> MachineSwitches(const RunConfig& run, const MachineSetup& setup);

// What homing found on an axis, a line: "Z axis (address 3): home at 5000 counts, now at
// Z -2.000 mm (machine)".
std::string HomedLine(const AxisHomed& axis);

// A step of an axis's homing as it goes, a line: "Z axis (address 3): searching for its home
// switch at 3000 mm/min", "...: found it, backed off; latching at 300 mm/min", "...: latched
// at 5000 counts", and HomedLine once it is homed.
std::string HomingStepLine(HomingStep step, const HomingAxis& axis, const AxisHomed& found);

// Homes the run's axes (or those `only` names) on the network the library has open, at
// `where`: prints a line per axis and keeps what it found (nothing for a simulated
// network). nullopt once every axis is homed, else the exit code after one line naming the
// axis. Ctrl-C stops the axes where they stand.
struct HomingRun {
    std::string only;         // "ZX"; empty: every axis
    std::string where;        // the network, for the first line
    bool simulated = false;
    double timeScale = 1.0;   // the simulated network's speed
};
std::optional<int> HomeMachine(const MotionOptions& options, const RunConfig& run,
                               const HomingRun& how, HomingResult& result);

}  // namespace vexo::tool
