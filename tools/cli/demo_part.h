// The example part that vexo demo runs and the machine file it runs it with, built into the
// program from examples/parts/demo.gcode and examples/sim-mill.toml.
#pragma once

namespace vexo::tool {

extern const char* const kDemoPart;      // the file's text
extern const char* const kDemoPartName;  // its name in the source tree
extern const char* const kDemoMachine;      // the machine file's text
extern const char* const kDemoMachineName;  // its name in the source tree

}  // namespace vexo::tool
