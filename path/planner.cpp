// The library's one path planner, starting from its initial value when the library is
// loaded.
#include "path/path_internal.h"

namespace vexo {

namespace {
Planner gPlanner;
}  // namespace

Planner& ThePlanner() { return gPlanner; }

}  // namespace vexo
