// The planner's view of a servo: a few values of its record, read on an explicit state.
#include "servo/servo_axis.h"

#include "servo/servo_data.h"

namespace vexo::servo {
namespace {

// One field of the servo record at addr, or 0 when no servo sits there.
template <auto Field>
auto FieldOf(const NetState& net, uint8_t addr) {
    return FieldOfRecord(net, addr, Field);
}

}  // namespace

bool IsServo(const NetState& net, uint8_t addr) {
    return RecordOf<ServoData>(net, addr) != nullptr;
}

uint8_t RateSetting(const NetState& net, uint8_t addr) {
    return FieldOf<&ServoData::servoRate>(net, addr);
}

int32_t Position(const NetState& net, uint8_t addr) { return FieldOf<&ServoData::pos>(net, addr); }

uint8_t StopByte(const NetState& net, uint8_t addr) {
    return FieldOf<&ServoData::stopCtrl>(net, addr);
}

int32_t PointsWaiting(const NetState& net, uint8_t addr) {
    return FieldOf<&ServoData::nPoints>(net, addr);
}

bool RunningPath(const NetState& net, uint8_t addr) {
    return (FieldOf<&ServoData::aux>(net, addr) & kAuxPathMode) != 0;
}

int32_t PathAnchor(const NetState& net, uint8_t addr) {
    return FieldOf<&ServoData::pathPos>(net, addr);
}

}  // namespace vexo::servo
