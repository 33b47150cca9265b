// The example part that vexo demo runs, built into the program from
// examples/parts/demo.gcode.
#pragma once

namespace vexo::tool {

extern const char* const kDemoPart;      // the file's text
extern const char* const kDemoPartName;  // its name in the source tree

}  // namespace vexo::tool
