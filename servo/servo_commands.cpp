// Servo commands: tuning, trajectories, stop, homing, output ports and stored settings.
// Each command first stores what it commands in the module's record (kept whatever the
// exchange returns, so the host can read it back), then sends it through the command
// exchange. Reading the stored settings is the one conversation that talks to the port
// itself: the module answers it with a 29-byte block ahead of its status reply.
#include "network/bytes.h"
#include "network/exchange.h"
#include "network/net_state.h"
#include "network/packet.h"
#include "network/recipients.h"
#include "servo/servo_caps.h"
#include "servo/servo_data.h"
#include "servo/servo_internal.h"
#include "servo/servo_protocol.h"
#include "vexolib.h"

namespace vexo::servo {

void PutGainBlock(const ServoData& s, uint8_t* out) {
    PutLE16(out + 0, static_cast<uint16_t>(s.gain1));
    PutLE16(out + 2, static_cast<uint16_t>(s.gain2));
    PutLE16(out + 4, static_cast<uint16_t>(s.gain3));
    PutLE16(out + 6, static_cast<uint16_t>(s.gain4));
    out[8] = s.gain5;
    out[9] = s.gain6;
    PutLE16(out + 10, static_cast<uint16_t>(s.gain7));
    out[12] = s.servoRate;
    out[13] = s.gain9;
}

void TakeGainBlock(ServoData& s, const uint8_t* in) {
    s.gain1 = static_cast<int16_t>(GetLE16(in + 0));
    s.gain2 = static_cast<int16_t>(GetLE16(in + 2));
    s.gain3 = static_cast<int16_t>(GetLE16(in + 4));
    s.gain4 = static_cast<int16_t>(GetLE16(in + 6));
    s.gain5 = in[8];
    s.gain6 = in[9];
    s.gain7 = static_cast<int16_t>(GetLE16(in + 10));
    s.servoRate = in[12];
    s.gain9 = in[13];
}

namespace {

// Trajectory mode bits that carry data.
enum : uint8_t { kTrajPos = 0x01, kTrajVel = 0x02, kTrajAcc = 0x04, kTrajPwm = 0x08 };

// Stored-settings control bits. A read refreshes parts of the record by the same bits.
enum : uint8_t {
    kStoredGains = 0x02,
    kStoredMotion = 0x08,  // cmdVel and cmdAcc
    kStoredFourBytes = 0x10,
    kStoredOutports = 0x20,
    kStoredSetInit = 0x40,
    kStoredInitValue = 0x80,
};
constexpr uint8_t kStoredReadBits = kStoredGains | kStoredMotion | kStoredOutports;

// The stored-settings block the module sends ahead of its status reply.
constexpr int kStoredBlockSize = 29;
struct StoredBlockOffset {
    static constexpr int gains = 0, cmdVel = 14, cmdAcc = 18, servoInit = 23, outports = 24,
                         sdMode = 28;
};

// The I/O control byte's output-port selection: bit, then the value's place in the record.
struct OutportSelect {
    uint8_t bit;
    uint8_t ServoData::*field;
};
constexpr OutportSelect kOutports[4] = {{0x10, &ServoData::outport1},
                                        {0x20, &ServoData::outport2},
                                        {0x40, &ServoData::outport3},
                                        {0x80, &ServoData::outport4}};

// Takes the parts of a stored-settings block that `selection` names (0: all of them).
void TakeStoredBlock(ServoData& s, const uint8_t* block, uint8_t selection) {
    using O = StoredBlockOffset;
    const bool all = selection == 0;
    if (all || (selection & kStoredGains)) TakeGainBlock(s, block + O::gains);
    if (all || (selection & kStoredMotion)) {
        s.cmdVel = static_cast<int32_t>(GetLE32(block + O::cmdVel));
        s.cmdAcc = static_cast<int32_t>(GetLE32(block + O::cmdAcc));
    }
    if (all || (selection & kStoredOutports)) {
        for (int i = 0; i < 4; ++i) s.*kOutports[i].field = block[O::outports + i];
    }
    if (all) {
        s.servoInit = block[O::servoInit];
        s.sdMode = block[O::sdMode];
    }
}

// Asks the module at addr for its stored settings and takes the selected parts into its
// record. The block carries no checksum of its own, so it is taken only once the status
// reply behind it has been accepted: a block that lost or gained a byte on the line
// shows up as a short or corrupt reply and changes nothing. Runs outside the command
// exchange: no busy flag, no failure count, no line recovery.
int ReadStoredSettings(NetState& net, uint8_t addr, uint8_t selection) {
    const SioHandle port = net.comPort;
    ModuleRecord& rec = net.modules[addr];
    const uint8_t readRequest = 0x00;
    uint8_t packet[kMaxPacketLength];
    const int length = BuildPacket(packet, addr, kCmdStoredOrPath, &readRequest, 1);
    SioClrInbuf(port);
    SioPutChars(port, packet, length);

    uint8_t block[kStoredBlockSize];
    if (SioGetChars(port, block, kStoredBlockSize) < kStoredBlockSize) return 0;
    if (!DecodeServoReply(port, rec)) return 0;

    ServoData* servo = RecordOf<ServoData>(rec);
    if (servo == nullptr) return 0;
    TakeStoredBlock(*servo, block, selection);
    return 1;
}


}  // namespace

int LoadTraj10(NetState& net, uint8_t addr, uint8_t mode, int32_t pos, int32_t vel,
               int32_t acc, uint16_t pwm) {
    ModuleRecord* rec = TableEntry(net, addr);
    ServoData* servo = rec != nullptr ? RecordOf<ServoData>(*rec) : nullptr;
    if (servo == nullptr) return 0;

    // Mode byte, then position, velocity, acceleration and PWM as the mode selects them:
    // at most 1 + 4 + 4 + 4 + 2 = 15 bytes, the most a packet carries.
    uint8_t data[kMaxPacketData];
    int n = 0;
    servo->moveCtrl = mode;
    data[n++] = mode;
    if (mode & kTrajPos) {
        servo->cmdPos = pos;
        PutLE32(data + n, static_cast<uint32_t>(pos));
        n += 4;
    }
    if (mode & kTrajVel) {
        servo->cmdVel = vel;
        PutLE32(data + n, static_cast<uint32_t>(vel));
        n += 4;
    }
    if (mode & kTrajAcc) {
        servo->cmdAcc = acc;
        PutLE32(data + n, static_cast<uint32_t>(acc));
        n += 4;
    }
    if (mode & kTrajPwm) {
        // With a velocity the value is an A/D target, else a PWM duty.
        if (mode & kTrajVel)
            servo->cmdAdc = pwm;
        else
            servo->cmdPwm = static_cast<uint8_t>(pwm);
        if (TakesWidePwm(*rec)) {
            PutLE16(data + n, pwm);
            n += 2;
        } else {
            data[n++] = static_cast<uint8_t>(pwm);
        }
    }
    return SendCmd(net, addr, kCmdLoadTraj, data, static_cast<uint8_t>(n));
}

int StopMotor(NetState& net, uint8_t addr, uint8_t stop) {
    stop = static_cast<uint8_t>(stop & ~kStopNeverSent);
    // Every servo reached records the stop byte (a group with none still gets it sent); a
    // path-mode stop on path firmware makes its later replies carry the path point count.
    Recipients<ServoData> to;
    if (!FindRecipients(net, addr, to) && !IsGroup(addr)) return 0;
    for (int i = 0; i < to.count; ++i) {
        ServoData& servo = *to.members[i];
        servo.stopCtrl = stop;
        if ((stop & kStopPathMode) && HasPathMode(*to.entries[i])) servo.pathFlag = 1;
    }
    return SendCmd(net, addr, kCmdStopMotor, &stop, 1);
}

}  // namespace vexo::servo

using vexo::Net;
using vexo::RecordOf;
using vexo::SendCmd;
using vexo::ServoData;
using namespace vexo::servo;

extern "C" {

int ServoSetGain(uint8_t addr, int16_t gain1, int16_t gain2, int16_t gain3, int16_t gain4,
                 uint8_t gain5, uint8_t gain6, int16_t gain7, uint8_t servoRate,
                 uint8_t gain9) {
    vexo::NetState& net = Net();
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr) return 0;
    servo->gain1 = gain1;
    servo->gain2 = gain2;
    servo->gain3 = gain3;
    servo->gain4 = gain4;
    servo->gain5 = gain5;
    servo->gain6 = gain6;
    servo->gain7 = gain7;
    servo->servoRate = servoRate;
    servo->gain9 = gain9;

    uint8_t data[kGainBlockSize];
    PutGainBlock(*servo, data);
    return SendCmd(net, addr, kCmdSetGain, data, kGainBlockSize);
}

int ServoLoadTraj10(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel, int32_t acc,
                    uint16_t pwm) {
    return LoadTraj10(Net(), addr, mode, pos, vel, acc, pwm);
}

int ServoLoadTraj(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel, int32_t acc,
                  uint8_t pwm) {
    return LoadTraj10(Net(), addr, mode, pos, vel, acc, pwm);
}

int ServoStartMotion(uint8_t addr) {
    vexo::NetState& net = Net();
    if (!CommandReaches(net, addr)) return 0;
    return SendCmd(net, addr, kCmdStartMotion, nullptr, 0);
}

int ServoResetPos(uint8_t addr) {
    vexo::NetState& net = Net();
    if (!CommandReaches(net, addr)) return 0;
    return SendCmd(net, addr, kCmdResetPos, nullptr, 0);
}

int ServoResetRelHome(uint8_t addr) {
    vexo::NetState& net = Net();
    if (!CommandReaches(net, addr)) return 0;
    const uint8_t relative = 0x01;
    return SendCmd(net, addr, kCmdResetPos, &relative, 1);
}

int ServoClearBits(uint8_t addr) {
    vexo::NetState& net = Net();
    if (!CommandReaches(net, addr)) return 0;
    return SendCmd(net, addr, kCmdClearBits, nullptr, 0);
}

int ServoStopMotor(uint8_t addr, uint8_t stop) { return StopMotor(Net(), addr, stop); }

int ServoSetHoming(uint8_t addr, uint8_t homeCtrl) {
    vexo::NetState& net = Net();
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr) return 0;
    servo->homeCtrl = homeCtrl;
    return SendCmd(net, addr, kCmdSetHoming, &homeCtrl, 1);
}

int ServoSetOutputs(uint8_t addr, uint8_t ioCtrl, uint8_t out1, uint8_t out2, uint8_t out3,
                    uint8_t out4) {
    vexo::NetState& net = Net();
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (servo == nullptr) return 0;

    const uint8_t values[4] = {out1, out2, out3, out4};
    uint8_t data[5];
    int n = 0;
    data[n++] = ioCtrl;
    for (int i = 0; i < 4; ++i) {
        if (ioCtrl & kOutports[i].bit) {
            servo->*kOutports[i].field = values[i];
            data[n++] = values[i];
        }
    }
    servo->ioCtrl = ioCtrl;
    return SendCmd(net, addr, kCmdIoCtrl, data, static_cast<uint8_t>(n));
}

int ServoEEPROMCtrl(uint8_t addr, uint8_t flags, uint8_t b1, uint8_t b2, uint8_t b3,
                    uint8_t b4) {
    vexo::NetState& net = Net();
    const vexo::ModuleRecord* rec = vexo::TableEntry(net, addr);
    ServoData* servo = RecordOf<ServoData>(net, addr);
    if (rec == nullptr || servo == nullptr || !HasStoredSettings(*rec)) return 0;

    if (flags == 0) return ReadStoredSettings(net, addr, 0);
    if ((flags & kStoredReadBits) && ReadStoredSettings(net, addr, flags) == 0) return 0;
    if (flags & kStoredSetInit) servo->servoInit = (flags & kStoredInitValue) ? 1 : 0;

    uint8_t data[5] = {flags, b1, b2, b3, b4};
    const uint8_t n = (flags & kStoredFourBytes) ? 5 : 1;
    return SendCmd(net, addr, kCmdStoredOrPath, data, n);
}

}  // extern "C"
