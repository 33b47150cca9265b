/*
 * Implements the network side shared by all simulated modules and hands type-specific commands to
 * a TypeModel. The constructor picks the model by type code, with unknown codes falling back to
 * OtherModel, and powers it on. Hears and Answers decide from the packet address whether the
 * module acts and whether it replies; Act runs the network commands itself, forwards any other
 * code to the model, and builds the status reply with a trailing checksum. Snapshot gathers the
 * network fields and lets the model add its own.
 */
#include "sim_module.h"

#include "sim_io.h"
#include "sim_servo.h"
#include "sim_step.h"
#include "vexolib.h"

namespace vexosim {

SimModule::SimModule(const ModuleSpec& module)
    : type(module.type),
      version(module.version),
      address(module.address),
      baud(module.baud),
      statItems_(module.statItems) {
    switch (module.type) {
        case ModTypeServo:
        case ModTypeServo90: model_ = std::make_unique<ServoModel>(module.type, module.version); break;
        case ModTypeStep: model_ = std::make_unique<StepModel>(module.version); break;
        case ModTypeIo: model_ = std::make_unique<IoModel>(module.version); break;
        default: model_ = std::make_unique<OtherModel>(module.type, module.version); break;
    }
    model_->PowerOn();
}

bool SimModule::Hears(uint8_t addr, bool firstUnaddressed) const {
    if (addr == 0) return address == 0 && firstUnaddressed;
    if (addr < 0x80) return address == addr;
    // Addresses from 0x80 up are group addresses: 0xFF reaches every module, any other only the
    // members of that group. An assigned group always has bit 7 set, and 0 means none, so a module
    // without a group hears only 0xFF.
    return addr == 0xFF || group_ == addr;
}

bool SimModule::Answers(uint8_t addr) const {
    // A group packet gets an answer only from the group's leader, so at most the leading members
    // answer and the rest stay silent.
    if (addr < 0x80) return true;
    return group_ == addr && leader_;
}

std::vector<uint8_t> SimModule::StatusReply(uint8_t items) const {
    std::vector<uint8_t> reply{model_->StatusByte()};
    model_->AppendItems(items, reply);
    // The checksum covers the status byte and every item before it.
    reply.push_back(Checksum(reply.data(), reply.size()));
    return reply;
}

void SimModule::HardReset() {
    address = 0;
    baud = 19200;
    statItems_ = 0;
    group_ = 0;
    leader_ = false;
    model_->PowerOn();
}

std::optional<OutgoingAnswer> SimModule::Act(const Frame& frame) {
    const std::vector<uint8_t>& d = frame.data;
    uint8_t items = statItems_;
    switch (frame.code) {
        case CmdSetAddress:
            // Second byte: the group with bit 7 cleared when this module is to lead it.
            if (d.size() >= 2) {
                address = d[0];
                // Example: d[1] 0x05 gives group 0x85 with this module as leader; d[1] 0x85 gives
                // the same group without leading it.
                group_ = static_cast<uint8_t>(d[1] | 0x80);
                leader_ = (d[1] & 0x80) == 0;
            }
            items = statItems_;
            break;
        case CmdDefineStatus:
            if (!d.empty()) statItems_ = d[0];
            items = statItems_;  // the reply already has the new layout
            break;
        case CmdReadStatus:
            // A one-off item set for this reply only; statItems_ is left as it was.
            if (!d.empty()) items = d[0];
            break;
        case CmdSetBaud:
            // A divisor with no known rate leaves the rate unchanged; either way there is no
            // reply.
            if (!d.empty() && RateOfDivisor(d[0]) != 0) baud = RateOfDivisor(d[0]);
            return std::nullopt;
        case CmdClearBits: model_->ClearBits(); break;
        case CmdSynchInput: model_->SynchInput(); break;
        case CmdNoOp: break;
        case CmdHardReset: HardReset(); return std::nullopt;
        default: {
            Answer a = model_->Command(frame.code, d);
            if (!a.reply) return std::nullopt;
            OutgoingAnswer out;
            // The status reply starts right after the model's prefix; ApplyReplyFaults uses this
            // offset to find it.
            out.statusOffset = a.prefix.size();
            out.bytes = std::move(a.prefix);
            std::vector<uint8_t> reply = StatusReply(statItems_);
            out.bytes.insert(out.bytes.end(), reply.begin(), reply.end());
            return out;
        }
    }
    OutgoingAnswer out;
    out.bytes = StatusReply(items);
    return out;
}

ModuleState SimModule::Snapshot() const {
    ModuleState s;
    s.type = type;
    s.version = version;
    s.address = address;
    s.baud = baud;
    s.statItems = statItems_;
    s.group = group_;
    s.leader = leader_;
    s.status = model_->StatusByte();
    model_->Snapshot(s);
    return s;
}

}  // namespace vexosim
