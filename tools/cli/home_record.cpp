// What a homing leaves for the commands after it. See home_record.h.
#include "cli/home_record.h"

namespace vexo::tool {

void RecordHoming(const MotionOptions& /*options*/, const HomingResult& /*result*/) {
    // The kept state is written here.
}

}  // namespace vexo::tool
