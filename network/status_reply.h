// The status reply, common to every module type: status byte, the selected items in rising
// bit order, checksum. Each type's decoder works out how many bytes each item carries and
// stores the items; reading, checking and the identification item are done here, once.
#pragma once

#include <cstdint>
#include <type_traits>

#include "network/net_state.h"

namespace vexo {

inline constexpr int kMaxReplyLength = 32;  // the longest layout (a servo's) is 23 bytes

// Bytes carried by each item of one reply; size[i] belongs to item bit (1 << i), 0 = absent.
struct ReplyLayout {
    uint8_t size[8] = {};

    // The layout of a reply carrying `items`, item bit (1 << i) sized itemSize[i].
    static ReplyLayout Of(uint8_t items, const uint8_t (&itemSize)[8]) {
        ReplyLayout layout;
        for (int i = 0; i < 8; ++i)
            if (items & (1u << i)) layout.size[i] = itemSize[i];
        return layout;
    }

    int Length() const {
        int n = 2;
        for (uint8_t s : size) n += s;
        return n;
    }
};

// Reads from port one reply of the module at table entry rec, laid out as `layout`. Fails (returns
// false, nothing stored) when fewer bytes arrive or the checksum is wrong. Otherwise stores
// the status byte, fails when its bit 0x02 is set, and else stores the identification item
// (0x20) into the entry and hands every other present item to store(bit, bytes, size) in
// rising bit order, returning true.
bool ReadStatusReply(SioHandle port, ModuleRecord& rec, const ReplyLayout& layout,
                     void (*store)(void* ctx, uint8_t bit, const uint8_t* bytes, int size),
                     void* ctx);

// Convenience form taking any callable store(uint8_t bit, const uint8_t* bytes, int size).
template <class Store>
bool ReadStatusReply(SioHandle port, ModuleRecord& rec, const ReplyLayout& layout,
                     Store&& store) {
    using Callable = std::remove_reference_t<Store>;
    return ReadStatusReply(
        port, rec, layout,
        [](void* ctx, uint8_t bit, const uint8_t* bytes, int size) {
            (*static_cast<Callable*>(ctx))(bit, bytes, size);
        },
        static_cast<void*>(&store));
}

// The decoder of a family whose items have fixed sizes: reads a reply in the layout of the
// entry's item set and hands each item to storeItem(record, bit, bytes); false when the
// entry holds no Record or the reply was not accepted.
template <class Record>
bool DecodeFixedReply(SioHandle port, ModuleRecord& rec, const uint8_t (&itemSize)[8],
                      void (*storeItem)(Record&, uint8_t bit, const uint8_t* bytes)) {
    Record* data = RecordOf<Record>(rec);
    if (data == nullptr) return false;
    return ReadStatusReply(port, rec, ReplyLayout::Of(rec.statItems, itemSize),
                           [data, storeItem](uint8_t bit, const uint8_t* bytes, int) {
                               storeItem(*data, bit, bytes);
                           });
}

}  // namespace vexo
