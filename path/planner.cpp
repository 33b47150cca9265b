// The library's one path planner: its settings, its segment ring and the generator's running
// state, each starting from its initial value when the library is loaded.
#include "path/path_internal.h"

namespace vexo {

namespace {
PathParams gParams;
SegmentRing gRing;
PathState gRun;
}  // namespace

PathParams& PathSettings() { return gParams; }
SegmentRing& PathRing() { return gRing; }
PathState& PathRun() { return gRun; }

}  // namespace vexo
