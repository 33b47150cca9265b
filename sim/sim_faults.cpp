/*
 * Keeps per-kind fault counters and applies them to a module's outgoing answer. A FaultSet slot
 * whose remaining count is positive allows that many uses, a negative count applies until cleared,
 * and zero is off; Take spends uses as ApplyReplyFaults checks each kind. Drop is checked first,
 * so a dropped answer spends no other fault; Garbage replaces the reply and then skips the error,
 * checksum and truncation faults, and Delay is checked last on either path.
 */
#include "sim_faults.h"

#include "sim_wire.h"

namespace vexosim {

void FaultSet::Set(Fault fault, int count, int param) {
    slots_[static_cast<size_t>(fault)] = Slot{count, param};
}

void FaultSet::Clear() { slots_.fill(Slot{}); }

void FaultSet::Arm(Fault fault, int param) {
    Slot& slot = slots_[static_cast<size_t>(fault)];
    // A fault kept until cleared stays unlimited; arming only adds uses to counted or idle slots.
    if (slot.remaining < 0) return;
    ++slot.remaining;
    slot.param = param;
}

bool FaultSet::Take(Fault fault, int* param) {
    Slot& slot = slots_[static_cast<size_t>(fault)];
    if (slot.remaining == 0) return false;
    // A negative count is never decremented, so the fault applies on every call until cleared.
    if (slot.remaining > 0) --slot.remaining;
    if (param) *param = slot.param;
    return true;
}

std::optional<OutgoingAnswer> ApplyReplyFaults(FaultSet& faults, OutgoingAnswer answer,
                                               uint32_t& noise) {
    if (faults.Take(Fault::Drop)) return std::nullopt;
    int param = 0;
    std::vector<uint8_t>& b = answer.bytes;
    if (faults.Take(Fault::Garbage, &param)) {
        // Noise from a small linear congruential generator, spoiled where needed so that
        // no stretch of it from the reply's start can pass as a status reply: no byte equals
        // the sum of the bytes before it.
        size_t n = param > 0 ? static_cast<size_t>(param) : b.size();
        // Spoiling starts at the status reply's offset, or at 0 when the noise is shorter.
        // Example: statusOffset 5 and bytes=3 give n 3 and from 0.
        size_t from = answer.statusOffset < n ? answer.statusOffset : 0;
        b.resize(n);
        uint8_t sum = 0;
        for (size_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            b[i] = static_cast<uint8_t>(noise >> 24);
            // The first byte at `from` is kept; each later byte equal to the running sum from
            // `from` on is bumped by one.
            if (i > from && b[i] == sum) ++b[i];
            if (i >= from) sum = static_cast<uint8_t>(sum + b[i]);
        }
    } else {
        uint8_t* reply = b.data() + answer.statusOffset;
        size_t replyLen = b.size() - answer.statusOffset;
        if (faults.Take(Fault::StatusError)) {
            reply[0] |= 0x02;
            // The checksum is recomputed, so only the error bit is wrong; the checksum fault below
            // can still spoil it.
            reply[replyLen - 1] = Checksum(reply, replyLen - 1);
        }
        if (faults.Take(Fault::CorruptChecksum)) ++reply[replyLen - 1];
        if (faults.Take(Fault::Truncate, &param)) {
            size_t cut = param > 0 ? static_cast<size_t>(param) : 1;
            // A cut at least as long as the answer empties it. Example: 6 bytes with bytes=10
            // leave 0.
            b.resize(cut < b.size() ? b.size() - cut : 0);
        }
    }
    if (faults.Take(Fault::Delay, &param))
        answer.extraDelay = std::chrono::milliseconds(param > 0 ? param : 100);
    return answer;
}

}  // namespace vexosim
