// A simulated network brought up through the library's own start-up, for tests that need
// whole modules rather than scripted bytes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "vexolib.h"
#include "vexosim.h"

namespace vexo::test {

// `count` modules of one type and version, fresh from the factory.
inline std::vector<vexosim::ModuleSpec> Modules(int count, uint8_t type, uint8_t version) {
    return std::vector<vexosim::ModuleSpec>(static_cast<size_t>(count),
                                            vexosim::ModuleSpec{type, version});
}

// Starts the simulator and runs VexoInit on it; shuts the network down and stops the
// simulator when it goes out of scope.
class SimulatedNetwork {
public:
    explicit SimulatedNetwork(std::vector<vexosim::ModuleSpec> modules, int32_t baud = 115200,
                              vexosim::Options options = {})
        : sim_(std::move(modules), options) {
        started_ = sim_.Start();
        if (started_) found_ = VexoInit(sim_.SlavePath().c_str(), baud);
    }
    ~SimulatedNetwork() {
        VexoShutdown();
        sim_.Stop();
    }
    SimulatedNetwork(const SimulatedNetwork&) = delete;
    SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

    bool Started() const { return started_; }
    int Found() const { return found_; }
    vexosim::SimNetwork& sim() { return sim_; }
    const char* Path() const { return sim_.SlavePath().c_str(); }

private:
    vexosim::SimNetwork sim_;
    bool started_ = false;
    int found_ = 0;
};

}  // namespace vexo::test
