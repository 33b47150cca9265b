// Servo commands: tuning, trajectories, stop, homing, output ports and stored settings.
// Each command first stores what it commands in the module's record (kept whatever the
// exchange returns, so the host can read it back), then sends it through the command
// exchange. Reading the stored settings is the one conversation that talks to the port
// itself: the module answers it with a 29-byte block ahead of its status reply.
#include "network/bytes.h"
#include "network/net_state.h"
#include "network/packet.h"
#include "servo/servo_data.h"
#include "servo/servo_internal.h"
#include "vexolib.h"

namespace vexo {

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

// Stop byte bits: 0x10 never reaches a module; 0x20 arms path mode on versions 70-79.
constexpr uint8_t kStopNeverSent = 0x10;
constexpr uint8_t kStopPathMode = 0x20;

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

bool IsStoredSettingsVersion(uint8_t ver) { return ver >= 60 && ver <= 69; }
bool IsPathVersion(uint8_t ver) { return ver >= 70 && ver <= 79; }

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
int ReadStoredSettings(uint8_t addr, uint8_t selection) {
    const SioHandle port = Net().comPort;
    const uint8_t readRequest = 0x00;
    uint8_t packet[kMaxPacketLength];
    const int length = BuildPacket(packet, addr, kServoCmdStoredOrPath, &readRequest, 1);
    SioClrInbuf(port);
    SioPutChars(port, packet, length);

    uint8_t block[kStoredBlockSize];
    if (SioGetChars(port, block, kStoredBlockSize) < kStoredBlockSize) return 0;
    if (ServoGetStat(addr) == 0) return 0;

    ServoData* servo = RecordOf<ServoData>(addr);
    if (servo == nullptr) return 0;
    TakeStoredBlock(*servo, block, selection);
    return 1;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int ServoSetGain(uint8_t addr, int16_t gain1, int16_t gain2, int16_t gain3, int16_t gain4,
                 uint8_t gain5, uint8_t gain6, int16_t gain7, uint8_t servoRate,
                 uint8_t gain9) {
    ServoData* servo = RecordOf<ServoData>(addr);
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
    return VexoSendCmd(addr, kServoCmdSetGain, data, kGainBlockSize);
}

int ServoLoadTraj10(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel, int32_t acc,
                    uint16_t pwm) {
    ModuleRecord* rec = TableEntry(addr);
    ServoData* servo = RecordOf<ServoData>(addr);
    if (rec == nullptr || servo == nullptr) return 0;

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
        // With a velocity the value is an A/D target, else a PWM duty; type 90 modules from
        // version 2 on take all 16 bits of it.
        if (mode & kTrajVel)
            servo->cmdAdc = pwm;
        else
            servo->cmdPwm = static_cast<uint8_t>(pwm);
        if (rec->modType == ModTypeServo90 && rec->modVer >= 2) {
            PutLE16(data + n, pwm);
            n += 2;
        } else {
            data[n++] = static_cast<uint8_t>(pwm);
        }
    }
    return VexoSendCmd(addr, kServoCmdLoadTraj, data, static_cast<uint8_t>(n));
}

int ServoLoadTraj(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel, int32_t acc,
                  uint8_t pwm) {
    return ServoLoadTraj10(addr, mode, pos, vel, acc, pwm);
}

int ServoStartMotion(uint8_t addr) {
    if (!ServoCommandReaches(addr)) return 0;
    return VexoSendCmd(addr, kServoCmdStartMotion, nullptr, 0);
}

int ServoResetPos(uint8_t addr) {
    if (!ServoCommandReaches(addr)) return 0;
    return VexoSendCmd(addr, kServoCmdResetPos, nullptr, 0);
}

int ServoResetRelHome(uint8_t addr) {
    if (!ServoCommandReaches(addr)) return 0;
    const uint8_t relative = 0x01;
    return VexoSendCmd(addr, kServoCmdResetPos, &relative, 1);
}

int ServoClearBits(uint8_t addr) {
    if (!ServoCommandReaches(addr)) return 0;
    return VexoSendCmd(addr, kServoCmdClearBits, nullptr, 0);
}

int ServoStopMotor(uint8_t addr, uint8_t stop) {
    stop = static_cast<uint8_t>(stop & ~kStopNeverSent);

    // Records the stop byte for one servo; a path-mode stop on a path-capable module makes
    // its later replies carry the path point count.
    const auto note = [stop](const ModuleRecord& rec, ServoData& servo) {
        servo.stopCtrl = stop;
        if ((stop & kStopPathMode) && IsPathVersion(rec.modVer)) servo.pathFlag = 1;
    };

    if (addr & kGroupBit) {
        // 0xFF reaches every module on the line, grouped or not; any other group address
        // reaches its members.
        for (int a = 1; a <= kMaxModules; ++a) {
            ModuleRecord& rec = *TableEntry(static_cast<uint8_t>(a));
            ServoData* servo = RecordOf<ServoData>(static_cast<uint8_t>(a));
            if (servo != nullptr && (addr == 0xFF || rec.groupAddr == addr)) note(rec, *servo);
        }
    } else {
        ServoData* servo = RecordOf<ServoData>(addr);
        if (servo == nullptr) return 0;
        note(*TableEntry(addr), *servo);
    }
    return VexoSendCmd(addr, kServoCmdStopMotor, &stop, 1);
}

int ServoSetHoming(uint8_t addr, uint8_t homeCtrl) {
    ServoData* servo = RecordOf<ServoData>(addr);
    if (servo == nullptr) return 0;
    servo->homeCtrl = homeCtrl;
    return VexoSendCmd(addr, kServoCmdSetHoming, &homeCtrl, 1);
}

int ServoSetOutputs(uint8_t addr, uint8_t ioCtrl, uint8_t out1, uint8_t out2, uint8_t out3,
                    uint8_t out4) {
    ServoData* servo = RecordOf<ServoData>(addr);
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
    return VexoSendCmd(addr, kServoCmdIoCtrl, data, static_cast<uint8_t>(n));
}

int ServoEEPROMCtrl(uint8_t addr, uint8_t flags, uint8_t b1, uint8_t b2, uint8_t b3,
                    uint8_t b4) {
    const ModuleRecord* rec = TableEntry(addr);
    ServoData* servo = RecordOf<ServoData>(addr);
    if (rec == nullptr || servo == nullptr || !IsStoredSettingsVersion(rec->modVer)) return 0;

    if (flags == 0) return ReadStoredSettings(addr, 0);
    if ((flags & kStoredReadBits) && ReadStoredSettings(addr, flags) == 0) return 0;
    if (flags & kStoredSetInit) servo->servoInit = (flags & kStoredInitValue) ? 1 : 0;

    uint8_t data[5] = {flags, b1, b2, b3, b4};
    const uint8_t n = (flags & kStoredFourBytes) ? 5 : 1;
    return VexoSendCmd(addr, kServoCmdStoredOrPath, data, n);
}

}  // extern "C"
