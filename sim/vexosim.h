// vexosim.h - a simulated module network on a pseudo-terminal.
//
// SimNetwork plays a chain of modules (servo drives, stepper drives, I/O modules) on the
// master side of a new pty; the host opens the slave by name, exactly as it opens a serial
// port. The modules speak the wire protocol from the module side: they frame the host's
// packets, follow chain addressing, groups and leaders, answer with status replies in each
// type's item layout, switch rates on command, and move: servo trajectories, path points,
// stepper moves, I/O outputs and inputs.
//
// The simulator follows the host's line rate: whatever rate the host set on the slave is
// the rate its bytes travel at, and a module understands only the bytes sent at its own
// rate. It is an independent reading of the protocol: it takes the constants of vexolib.h
// and nothing else of the library.
//
// Threads. The network is served by one background thread between Start() and Stop().
// Every public function may be called from any thread at any time: accessors return copies
// taken under the network's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexosim {

// One module of the chain, in chain order. A module that was left by an earlier run keeps
// its rate and address until a hard reset; a fresh module is unaddressed at 19200.
struct ModuleSpec {
    uint8_t type;              // ModTypeServo, ModTypeServo90, ModTypeStep, ModTypeIo (any other
                               // code makes a module that only knows the network commands)
    uint8_t version;           // firmware version
    int32_t baud = 19200;      // 9600, 19200, 57600 or 115200
    uint8_t address = 0;       // 0 = unaddressed
    uint8_t statItems = 0;     // item set kept from an earlier run
};

// A limit switch on a simulated servo, at a fixed place on its axis: its input is active
// while the axis stands at or beyond `counts` on one side. The place is in the counts the
// servo reads at power-up; it stays where it is on the axis when the encoder is reset.
struct LimitSwitch {
    size_t module = 0;   // chain index from 0; a module that is not a servo has no switches
    int input = 1;       // 1 limit1, 2 limit2
    bool below = true;   // active while pos <= counts; false: while pos >= counts
    int32_t counts = 0;
};

struct Options {
    // Every byte costs 10 bit times at the current rate, in both directions.
    bool wireTiming = false;
    // Time from the last byte of a packet to the first byte of the module's answer, in the
    // modules' time.
    int replyDelayUs = 0;
    // The modules and the line run this many times faster than real time (1 to 100; a
    // value outside is clamped to that range, NaN taken as 1): servos take path points,
    // trajectories and stepper moves advance and I/O timers count that much sooner, and
    // the bit times of wireTiming, replyDelayUs, a Delay fault and the gap that drops a
    // partial frame shrink with them, so that a host sees the same world, only sooner. The
    // host's own time does not shrink (see the README for what that limits). Times the
    // simulator reports (executed points, packet records) stay in the modules' own time.
    double speed = 1.0;
    // Limit switches of the servos (one per input and module; a later one replaces an
    // earlier). A servo without switches captures its home on its home marks for every input.
    std::vector<LimitSwitch> switches{};
};

// A path point a servo took: when, in seconds of the modules' own time since the network
// was created, and its absolute position in counts.
struct ExecutedPoint {
    double time;
    int32_t pos;
};

// A packet as the host sent it: when its last byte arrived, in seconds of the modules' own
// time since the network was created; the host's transmit rate at the time; and the whole
// frame from 0xAA to the checksum.
struct PacketRecord {
    double time;
    int32_t hostBaud;
    std::vector<uint8_t> bytes;
};

// Faults a module can be told to show. Each applies to the module's next `count` replies
// (Mute: to its next `count` packets); a negative count keeps it until ClearFaults.
enum class Fault {
    Drop,             // acts on the command but sends no reply
    CorruptChecksum,  // the reply's checksum is off by one
    StatusError,      // status bit 0x02 set in the reply (checksum still right)
    Truncate,         // the last `param` bytes of the reply are left out (default 1)
    Delay,            // the reply goes out `param` ms late (default 100)
    Garbage,          // `param` bytes of noise instead of the reply (default: its length);
                      // never a valid frame
    Mute,             // ignores the packet entirely: no action, no reply
};

// A fault that strikes by rule rather than by count: on packets the module hears, by chance,
// at a packet number of the network, or on every packet after one. A reply fault strikes
// only packets that the module answers; Mute strikes any packet it hears (the command is
// not heard: no action, no reply).
struct FaultRule {
    Fault fault = Fault::Drop;
    double rate = 1.0;      // chance per packet it can strike, 0 to 1
    uint64_t first = 1;     // strikes from the network's packet number `first` on (1 = the first)
    int64_t count = -1;     // strikes left; -1 without limit
    int module = -1;        // chain index from 0; -1 every module
    int param = 0;          // as for InjectFault: bytes cut or sent, ms late
};

// One strike of a fault: the network's packet number (from 1), the module and the fault's
// parameter.
struct FaultEvent {
    uint64_t packet;
    size_t module;
    Fault fault;
    int param;
};

// The nine gain values of a servo, as its gain command carries them.
struct ServoGains {
    uint16_t gain1 = 0, gain2 = 0, gain3 = 0, gain4 = 0;
    uint8_t gain5 = 0, gain6 = 0;
    uint16_t gain7 = 0;
    uint8_t servoRate = 1;
    uint8_t gain9 = 0;
};

struct ServoState {
    // What the status items report.
    int32_t pos = 0;           // actual position, counts
    uint16_t ad = 0;           // A/D reading (one byte of it on most versions)
    int16_t vel = 0;           // counts per servo tick
    uint8_t aux = 0;           // 0x01 home captured, 0x04 servo on, 0x40 path mode
    int32_t home = 0;
    int16_t pError = 0;        // commanded minus actual position
    std::array<uint8_t, 3> inports{};
    // The trajectory in progress.
    int32_t target = 0;        // where a position move is heading
    bool moving = false;
    bool homing = false;       // home capture armed
    // Registers set by commands.
    int32_t cmdPos = 0, cmdVel = 0, cmdAcc = 0;
    uint16_t cmdPwm = 0;
    uint8_t moveCtrl = 0, stopCtrl = 0, homeCtrl = 0, ioCtrl = 0x0C;
    std::array<uint8_t, 4> outports{};
    ServoGains gains;
    // Path mode (versions 70 to 79).
    bool pathFlag = false;     // replies carry the point count (stop byte bit 0x20)
    bool pathRunning = false;
    size_t pathPoints = 0;     // points waiting in the buffer
    int32_t lastPathPoint = 0; // absolute position of the last point received
    uint32_t pathStarts = 0;   // times path mode began
    uint32_t underruns = 0;    // times path mode found its buffer empty (and ended)
    uint32_t overflows = 0;    // points lost to a full buffer
    // Stored settings (versions 60 to 69), as the EEPROM read sends them.
    std::array<uint8_t, 29> eeprom{};
};

struct StepState {
    int32_t pos = 0;
    uint8_t ad = 0;
    uint16_t stepTime = 0;     // step time of the present stepping rate; 0 at rest
    uint8_t inByte = 0;
    int32_t home = 0;
    uint8_t ioByte = 0;
    bool moving = false;
    bool homing = false;
    int32_t cmdPos = 0;
    uint8_t cmdSpeed = 0, cmdAcc = 0;
    uint16_t cmdStepTime = 0;
    uint8_t rateByte = 0;
    uint8_t moveMode = 0, stopCtrl = 0, outputs = 0, homeCtrl = 0;
    uint8_t ctrlMode = 0, minSpeed = 0, runCurrent = 0, holdCurrent = 0, thermLimit = 0,
            emAcc = 0;
};

struct IoState {
    uint16_t inBits = 0;       // what item 0x01 reports now
    uint16_t inputs = 0;       // levels at the input pins (set by tests)
    std::array<uint8_t, 3> adc{};
    uint32_t timer = 0;
    uint16_t synchInBits = 0;
    uint32_t synchTimer = 0;
    uint16_t bitDir = 0x0FFF;  // set bit: input
    uint16_t outBits = 0;
    uint8_t pwm1 = 0, pwm2 = 0;
    uint8_t timerMode = 0;
    uint16_t pendingOutBits = 0;  // staged by code 7, applied by code 5
    uint8_t pendingPwm1 = 0, pendingPwm2 = 0;
};

// A copy of one module: its network state and the state of its type (only the member of
// its own type is meaningful).
struct ModuleState {
    uint8_t type = 0xFF;
    uint8_t version = 0;
    uint8_t address = 0;
    int32_t baud = 0;
    uint8_t statItems = 0;
    uint8_t group = 0;         // 0 = no group
    bool leader = false;
    uint8_t status = 0;        // status byte of the next reply (faults aside)
    ServoState servo;
    StepState step;
    IoState io;
};

struct Counters {
    uint64_t bytesIn = 0;      // bytes the host wrote
    uint64_t bytesOut = 0;     // bytes the modules wrote
    uint64_t packets = 0;      // well-formed packets
    uint64_t badPackets = 0;   // frames dropped for a wrong checksum or a gap
    uint64_t replies = 0;      // answers sent
    uint64_t bytesLost = 0;    // answer bytes the host cannot have read: sent while it
                               // listened at another rate, or with its input buffer full
    uint64_t underruns = 0;    // path buffers found empty, all servos together
    uint64_t faults = 0;       // faults that struck by rule (see AddFaultRule)
};

class SimNetwork {
public:
    explicit SimNetwork(std::vector<ModuleSpec> modules, Options options = {});
    ~SimNetwork();  // stops
    SimNetwork(const SimNetwork&) = delete;
    SimNetwork& operator=(const SimNetwork&) = delete;

    // Creates a new pty and serves it in a background thread; false on failure or when
    // already running.
    bool Start();
    // Stops serving and closes the pty; the modules keep their state. Safe to repeat.
    void Stop();
    // Device name of the slave side; empty before Start.
    const std::string& SlavePath() const;

    // Fault injection; module = chain index from 0. count 0 removes that fault.
    void InjectFault(size_t module, Fault fault, int count = 1, int param = 0);
    void ClearFaults(size_t module);
    // Faults by rule, drawn from a generator seeded by SeedFaults (the same seed and the same
    // traffic strike the same packets). Every strike is counted and logged (the newest 100000).
    void AddFaultRule(const FaultRule& rule);
    void ClearFaultRules();
    void SeedFaults(uint64_t seed);
    std::vector<FaultEvent> FaultLog() const;

    // The packets received since the start or the last ClearPackets (the newest 200000).
    std::vector<PacketRecord> Packets() const;
    void ClearPackets();
    // Waits up to timeoutMs until at least n packets are recorded.
    bool WaitForPackets(size_t n, int timeoutMs) const;

    ModuleState Module(size_t module) const;
    // Each path point a servo took, in order (the newest 1000000).
    std::vector<int32_t> ExecutedPositions(size_t module) const;
    // The same points with the time each was taken.
    std::vector<ExecutedPoint> ExecutedPoints(size_t module) const;
    Counters counters() const;
    size_t ModuleCount() const;
    // The speed factor in force: Options::speed after clamping.
    double Speed() const;

    // Test inputs. Each does nothing for a module of another type or an index out of range.
    void SetServoPosition(size_t module, int32_t pos);  // actual position; stops any motion
    void SetServoPositionError(size_t module, int16_t error);
    void SetServoInputs(size_t module, uint16_t ad, std::array<uint8_t, 3> inports);
    void SetStepInputs(size_t module, uint8_t ad, uint8_t inByte);
    void SetIoInputs(size_t module, uint16_t inputs, std::array<uint8_t, 3> adc);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses "servo:75,servo90:2,step:1,io:1@57600#3": items type:version, type one of servo,
// servo90, step, io or a numeric type code; optional @RATE (9600, 19200, 57600, 115200) for
// a module left at another rate and #ADDR (1-127) for one left addressed. An empty list is
// a network without modules. nullopt for anything malformed.
std::optional<std::vector<ModuleSpec>> ParseModuleList(const std::string& list);

// Parses "2:limit1:<=:-5000": the servo at address 2 (the second module of the chain, as
// start-up addresses it), input limit1 or limit2, active while its position is <= (or >=)
// the counts. nullopt for anything malformed.
std::optional<LimitSwitch> ParseLimitSwitch(const std::string& text);

}  // namespace vexosim
