// The network a command drives the axes on: a simulated one, played in this process with the
// machine file's switches, or the port an earlier 'vexo scan' addressed. Opening it brings
// the axes up (gains, amplifiers) as a machine file says; closing it resets no module, so
// the servos hold where the command left them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/motion_options.h"
#include "sim/fault_rule.h"
#include "sim/vexosim.h"

namespace vexo::tool {

struct NetworkChoice {
    bool sim = false;
    std::string port;  // without sim
    int32_t baud = 19200;
    // Faults of the simulated line, striking once the network is up, from this seed.
    std::vector<vexosim::FaultRule> faults;
    uint64_t seed = 0;
};

struct JobNetwork {
    std::unique_ptr<vexosim::SimNetwork> sim;
    std::string where;  // "/dev/ttyUSB0", "/dev/pts/3 (simulated)"
};

// nullopt once the modules answered and the axes are up; else the exit code after one line.
std::optional<int> OpenJobNetwork(const NetworkChoice& choice, const MotionOptions& options,
                                  const MotionConfig& motion, JobNetwork& net);
void CloseJobNetwork(JobNetwork& net);

}  // namespace vexo::tool
