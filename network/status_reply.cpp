// The one status-reply reader shared by every module type's decoder.
#include "network/status_reply.h"

#include "network/bytes.h"
#include "network/protocol.h"

namespace vexo {

bool ReadStatusReply(SioHandle port, ModuleRecord& rec, const ReplyLayout& layout,
                     void (*store)(void* ctx, uint8_t bit, const uint8_t* bytes, int size),
                     void* ctx) {
    uint8_t reply[kMaxReplyLength];
    const int length = layout.Length();
    // Refuses a layout longer than the buffer before anything is read into it.
    if (length > kMaxReplyLength) return false;
    if (SioGetChars(port, reply, length) != length) return false;
    // The last byte must equal the checksum of every byte before it.
    if (Checksum(reply, length - 1) != reply[length - 1]) return false;

    rec.stat = reply[0];
    if (rec.stat & kStatusPacketFault) return false;

    // Items follow the status byte in rising bit order: with bit 0 sized 2 and bit 5 sized 2, they
    // sit at offsets 1 to 2 and 3 to 4, and the checksum at 5.
    int offset = 1;
    for (int i = 0; i < 8; ++i) {
        const int size = layout.size[i];
        if (size == 0) continue;
        const auto bit = static_cast<uint8_t>(1u << i);
        if (bit == ItemModType) {
            rec.modType = reply[offset];
            rec.modVer = reply[offset + 1];
        } else {
            store(ctx, bit, reply + offset, size);
        }
        offset += size;
    }
    return true;
}

}  // namespace vexo
