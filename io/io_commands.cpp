// I/O module commands. Each stores what it sends in the module's IoData, then hands its data
// bytes to the command exchange, which also reads the module's status reply.
//
// Addresses. An individual address must hold an I/O record, else the command returns 0 and
// sends nothing. A group address reaches every I/O module whose group it is (0xFF: every I/O
// module on the line). The word a bit command sends starts from the group's leader's record
// when the leader is an I/O module, else from the lowest-addressed one reached, and that
// module's version sets the output limit; every record reached then holds the word sent. A
// group that reaches no I/O module gets nothing sent. IOSynchOutput touches no record and
// takes any address.
#include "io/io_data.h"
#include "network/bytes.h"
#include "network/exchange.h"
#include "network/net_state.h"
#include "network/recipients.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr uint8_t kCmdBitDir = 0;
constexpr uint8_t kCmdSetPwm = 4;
constexpr uint8_t kCmdSynchOutput = 5;
constexpr uint8_t kCmdSetOutputs = 6;
constexpr uint8_t kCmdSetSynchOutput = 7;
constexpr uint8_t kCmdSetTimerMode = 8;

using IoRecipients = Recipients<IoData>;

// Version 1 drives 12 output bits, every other version 7.
int HighestOutputBit(uint8_t version) { return version == 1 ? 11 : 6; }
int HighestOutputBit(const ModuleRecord& entry) { return HighestOutputBit(entry.modVer); }
uint16_t OutputMask(const ModuleRecord& entry) {
    return static_cast<uint16_t>((1u << (HighestOutputBit(entry) + 1)) - 1);
}

uint16_t BitMask(int32_t bit) { return static_cast<uint16_t>(1u << bit); }

// Stores word in `field` of every recipient and sends it, low byte first.
int SendWord(NetState& net, uint8_t addr, IoRecipients& to, uint8_t code, uint16_t IoData::*field,
             uint16_t word) {
    for (IoData* d : to) d->*field = word;
    uint8_t data[2];
    PutLE16(data, word);
    return SendCmd(net, addr, code, data, 2);
}

// Sends the reference's word with bit (0 to 15) set or cleared.
int SendBitChange(NetState& net, uint8_t addr, IoRecipients& to, int32_t bit, bool set,
                  uint8_t code, uint16_t IoData::*field) {
    const uint16_t old = to.reference->*field;
    const auto word = static_cast<uint16_t>(set ? old | BitMask(bit) : old & ~BitMask(bit));
    return SendWord(net, addr, to, code, field, word);
}

// A bit command that any bit number 0 to 15 may use.
int ChangeAnyBit(NetState& net, uint8_t addr, int32_t bit, bool set, uint8_t code,
                 uint16_t IoData::*field) {
    IoRecipients to;
    if (bit < 0 || bit > 15 || !FindRecipients(net, addr, to)) return 0;
    return SendBitChange(net, addr, to, bit, set, code, field);
}

}  // namespace
}  // namespace vexo

using vexo::IoData;
using vexo::IoRecipients;

int32_t IoHighestOutputBit(uint8_t version) { return vexo::HighestOutputBit(version); }

int IoSetOutBit(uint8_t addr, int32_t bit) {
    vexo::NetState& net = vexo::Net();
    IoRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    if (bit < 0 || bit > vexo::HighestOutputBit(*to.referenceEntry)) return 0;
    return vexo::SendBitChange(net, addr, to, bit, true, vexo::kCmdSetOutputs, &IoData::outBits);
}

int IoClrOutBit(uint8_t addr, int32_t bit) {
    return vexo::ChangeAnyBit(vexo::Net(), addr, bit, false, vexo::kCmdSetOutputs,
                              &IoData::outBits);
}

int IoSetOutputs(uint8_t addr, uint16_t outputs) {
    vexo::NetState& net = vexo::Net();
    IoRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    const auto word = static_cast<uint16_t>(outputs & vexo::OutputMask(*to.referenceEntry));
    return vexo::SendWord(net, addr, to, vexo::kCmdSetOutputs, &IoData::outBits, word);
}

int IoBitDirOut(uint8_t addr, int32_t bit) {
    return vexo::ChangeAnyBit(vexo::Net(), addr, bit, false, vexo::kCmdBitDir, &IoData::bitDir);
}

int IoBitDirIn(uint8_t addr, int32_t bit) {
    return vexo::ChangeAnyBit(vexo::Net(), addr, bit, true, vexo::kCmdBitDir, &IoData::bitDir);
}

int IoSetPWMVal(uint8_t addr, uint8_t pwm1, uint8_t pwm2) {
    vexo::NetState& net = vexo::Net();
    IoRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    for (IoData* d : to) {
        d->pwm1 = pwm1;
        d->pwm2 = pwm2;
    }
    const uint8_t data[2] = {pwm1, pwm2};
    return vexo::SendCmd(net, addr, vexo::kCmdSetPwm, data, 2);
}

int IoSetSynchOutput(uint8_t addr, uint16_t outputs, uint8_t pwm1, uint8_t pwm2) {
    vexo::NetState& net = vexo::Net();
    IoRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    // Latched outputs go out unmasked, whatever the module's version.
    for (IoData* d : to) {
        d->outBits = outputs;
        d->pwm1 = pwm1;
        d->pwm2 = pwm2;
    }
    uint8_t data[4];
    vexo::PutLE16(data, outputs);
    data[2] = pwm1;
    data[3] = pwm2;
    return vexo::SendCmd(net, addr, vexo::kCmdSetSynchOutput, data, 4);
}

int IoSetTimerMode(uint8_t addr, uint8_t mode) {
    vexo::NetState& net = vexo::Net();
    IoRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    for (IoData* d : to) d->timerMode = mode;
    return vexo::SendCmd(net, addr, vexo::kCmdSetTimerMode, &mode, 1);
}

int IOSynchOutput(uint8_t addr) {
    return vexo::SendCmd(vexo::Net(), addr, vexo::kCmdSynchOutput, nullptr, 0);
}
