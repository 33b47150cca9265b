// The network a command drives the axes on. See job_network.h.
#include "cli/job_network.h"

#include "cli/bring_up.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/machine_homing.h"
#include "vexolib.h"

namespace vexo::tool {

std::optional<int> OpenJobNetwork(const NetworkChoice& choice, const MotionOptions& options,
                                  const MotionConfig& motion, JobNetwork& net) {
    int found = 0;
    // The simulated network is built from the machine file's modules and limit switches, and the
    // library is then pointed at its slave pseudo-terminal. No port check is needed there.
    if (choice.sim) {
        vexosim::Options sim;
        sim.speed = motion.simSpeed;
        sim.switches = MachineSwitches(motion.run, options.setup);
        net.sim = std::make_unique<vexosim::SimNetwork>(motion.modules, sim);
        if (!net.sim->Start()) return Fail(kExitFailed, "cannot start the simulated network");
        net.where = net.sim->SlavePath() + " (simulated)";
        found = VexoInit(net.sim->SlavePath().c_str(), choice.baud);
        // The faults strike once the network is up: they are for the job, not the start-up.
        if (!choice.faults.empty()) {
            // Faults are seeded and added only after VexoInit has found the modules, so the
            // start-up itself always runs on a clean line.
            net.sim->SeedFaults(choice.seed);
            for (const vexosim::FaultRule& rule : choice.faults) net.sim->AddFaultRule(rule);
        }
    } else {
        std::string reason;
        if (!CheckPort(choice.port, reason)) return Fail(kExitUsage, reason);
        net.where = choice.port;
        // A real port must already have been addressed by a scan. RestoreNetwork only finds those
        // modules again.
        found = RestoreNetwork(choice.port, choice.baud);
    }
    // Zero modules is treated as a failure on both paths. The hint to run a scan is added only for
    // a real port.
    if (found <= 0) {
        ReleasePort();
        return Fail(kExitFailed, "no module answered on " + net.where + " at " +
                                     std::to_string(choice.baud) + " baud" +
                                     (choice.sim ? "" : " (run 'vexo scan' first)"));
    }
    // If the axis bring-up fails, its own exit code is returned after the port is closed.
    if (auto exit = BringUpAxes(motion)) {
        ReleasePort();
        return exit;
    }
    return std::nullopt;
}

void CloseJobNetwork(JobNetwork& net) {
    // The library is shut down before the simulated network it talks to is stopped. A real port is
    // only closed, and its modules keep their addresses and rate.
    if (net.sim) {
        VexoShutdown();
        net.sim->Stop();
    } else {
        ReleasePort();
    }
}

}  // namespace vexo::tool
