// Path-point streaming to a servo in path mode. The host sends absolute positions ahead in
// batches of up to PathPointsPerBatch; each travels as a 16-bit word holding the step from
// the point before it:
//   bit 0          sign of the step (1: negative)
//   bit 1          1 when the batch's flag is 0
//   bits shift-15  magnitude of the step
// The shift is PointShift() of the fast path and the flag, so the largest step is
// 2^(16 - shift) - 1. `pathPos` is the last point the module has been sent.
#include <cstdint>

#include "network/bytes.h"
#include "network/exchange.h"
#include "network/net_state.h"
#include "servo/servo_data.h"
#include "servo/servo_internal.h"
#include "servo/servo_protocol.h"
#include "vexolib.h"

namespace vexo::servo {
namespace {

constexpr uint16_t kStepNegative = 0x0001;
constexpr uint16_t kStepNoFlag = 0x0002;

// Encodes the step from `from` to `to` into a point word; false when the word cannot carry
// it. The step is taken exactly (64-bit), so a jump across the ends of the 32-bit range is
// refused rather than wrapped into a short step the other way.
bool EncodeStep(int32_t from, int32_t to, int shift, uint8_t flag, uint16_t& word) {
    int64_t step = static_cast<int64_t>(to) - from;
    uint16_t bits = flag == 0 ? kStepNoFlag : 0;
    if (step < 0) {
        bits |= kStepNegative;
        step = -step;
    }
    if (step >= (int64_t{1} << (16 - shift))) return false;
    word = static_cast<uint16_t>(bits | (static_cast<uint16_t>(step) << shift));
    return true;
}

}  // namespace

int SetFastPath(NetState& net, uint8_t addr, int on) {
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr) return 0;
    if (static_cast<uint8_t>(on) != 0)
        servo->ioCtrl = static_cast<uint8_t>(servo->ioCtrl | kFastPathBit);
    else
        servo->ioCtrl = static_cast<uint8_t>(servo->ioCtrl & ~kFastPathBit);
    const uint8_t ioCtrl = servo->ioCtrl;
    return SendCmd(net, addr, kCmdIoCtrl, &ioCtrl, 1);
}

void InitPath(NetState& net, uint8_t addr) {
    if (RecordOf<ServoData>(net, addr) == nullptr) return;
    // Modules without a position error leave pError as it stands; a failed read leaves both.
    ReadStatus(net, addr, kPathAnchorItems);
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr) return;
    // The module's position counter is 32 bits wide and wraps; so does the anchor.
    servo->pathPos = static_cast<int32_t>(static_cast<uint32_t>(servo->pos) +
                                          static_cast<uint32_t>(int32_t{servo->pError}));
}

int AddPathPoints(NetState& net, uint8_t addr, int32_t count, const int32_t* points,
                  uint8_t flag) {
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr || count < 0 || count > PathPointsPerBatch) return 0;
    if (count > 0 && points == nullptr) return 0;

    // The whole batch is encoded before anything is sent or stored: a point the word
    // cannot carry refuses the batch and leaves the stream where the module has it.
    const int shift = PointShift((servo->ioCtrl & kFastPathBit) != 0, flag != 0);
    uint8_t data[2 * PathPointsPerBatch];
    int32_t last = servo->pathPos;
    for (int i = 0; i < count; ++i) {
        uint16_t word;
        if (!EncodeStep(last, points[i], shift, flag, word)) return 0;
        PutLE16(data + 2 * i, word);
        last = points[i];
    }
    servo->pathPos = last;
    return SendCmd(net, addr, kCmdStoredOrPath, data, static_cast<uint8_t>(2 * count));
}

int StartPathMode(NetState& net, uint8_t addr) {
    if (!CommandReaches(net, addr)) return 0;
    return SendCmd(net, addr, kCmdStoredOrPath, nullptr, 0);
}

}  // namespace vexo::servo

using vexo::Net;

extern "C" {

int ServoSetFastPath(uint8_t addr, int on) { return vexo::servo::SetFastPath(Net(), addr, on); }

void ServoInitPath(uint8_t addr) { vexo::servo::InitPath(Net(), addr); }

int ServoAddPathPoints(uint8_t addr, int32_t count, const int32_t* points, uint8_t flag) {
    return vexo::servo::AddPathPoints(Net(), addr, count, points, flag);
}

int ServoStartPathMode(uint8_t addr) { return vexo::servo::StartPathMode(Net(), addr); }

}  // extern "C"
