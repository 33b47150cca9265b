// Servo status replies. Which items a reply carries, and how wide some of them are, depends
// on the module's type and firmware version and on whether path mode has been armed:
//   0x02 A/D value      2 bytes on type 90 version 2, else 1
//   0x40 position error only on versions above 4 and on type 90
//   0x80                the path point count (as for 0x40, once path mode is armed),
//                       then input ports 1-3 (versions 60 to 69); either, both or none
// The layout is fixed from the record as it stands before the reply is read; an
// identification item inside the reply only governs the replies after it.
#include <utility>

#include "network/bytes.h"
#include "network/status_reply.h"
#include "servo/servo_caps.h"
#include "servo/servo_data.h"
#include "vexolib.h"

namespace vexo {
namespace {

// Fixed item sizes by bit position; 0 marks the items whose size depends on the module.
constexpr uint8_t kFixedItemSize[8] = {4, 0, 2, 1, 4, 2, 0, 0};

struct ServoReplyShape {
    ReplyLayout layout;
    bool pointCount = false;  // item 0x80 starts with the path point count
    bool inports = false;     // item 0x80 carries the three input ports
};

ServoReplyShape ShapeOf(const ModuleRecord& rec, const ServoData& servo) {
    const bool hasPError = servo::HasPositionError(rec);

    ServoReplyShape shape;
    shape.pointCount = hasPError && servo.pathFlag != 0;
    shape.inports = servo::HasInputPorts(rec);

    uint8_t size[8];
    for (int i = 0; i < 8; ++i) size[i] = kFixedItemSize[i];
    size[1] = servo::HasWideAd(rec) ? 2 : 1;
    size[6] = hasPError ? 2 : 0;
    size[7] = static_cast<uint8_t>((shape.pointCount ? 1 : 0) + (shape.inports ? 3 : 0));

    shape.layout = ReplyLayout::Of(rec.statItems, size);
    return shape;
}

}  // namespace

bool DecodeServoReply(SioHandle port, ModuleRecord& rec) {
    ServoData* servo = RecordOf<ServoData>(rec);
    if (servo == nullptr) return false;

    const ServoReplyShape shape = ShapeOf(rec, *servo);
    ServoData& s = *servo;
    auto store = [&s, &shape](uint8_t bit, const uint8_t* b, int size) {
        switch (bit) {
        case ServoItemPos: s.pos = static_cast<int32_t>(GetLE32(b)); break;
        case ServoItemAD: s.ad = size == 2 ? GetLE16(b) : b[0]; break;
        case ServoItemVel: s.vel = static_cast<int16_t>(GetLE16(b)); break;
        case ServoItemAux: s.aux = b[0]; break;
        case ServoItemHome: s.home = static_cast<int32_t>(GetLE32(b)); break;
        case ServoItemPError: s.pError = static_cast<int16_t>(GetLE16(b)); break;
        case ServoItemPathOrInports:
            // Both parts under the conditions the layout was worked out with.
            if (shape.pointCount) s.nPoints = *b++;
            if (shape.inports) {
                s.inport1 = b[0];
                s.inport2 = b[1];
                s.inport3 = b[2];
            }
            break;
        default: break;
        }
    };
    return ReadStatusReply(port, rec, shape.layout, std::move(store));
}

}  // namespace vexo

extern "C" int ServoGetStat(uint8_t addr) {
    vexo::NetState& net = vexo::Net();
    vexo::ModuleRecord* rec = vexo::TableEntry(net, addr);
    return rec != nullptr && vexo::DecodeServoReply(net.comPort, *rec) ? 1 : 0;
}
