// How far a running path has come, as the run core reports it to its observer.
#pragma once

#include <cstddef>

namespace vexo::tool {

struct ProgressState {
    double fraction = 0.0;   // 0 to 1
    size_t segment = 0;      // segment in work, from 1
    size_t segments = 0;     // of the whole path; 0 when not known (a path not walked first)
    int line = 0;            // line of the file of the segment in work
    double remaining = 0.0;  // seconds; negative when not known
    int lastLine = 0;        // line of the path's last move
};

}  // namespace vexo::tool
