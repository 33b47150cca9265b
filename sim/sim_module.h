// A module on the simulated line: the network part that every type shares (address, group,
// rate, item set, the network commands) and the interface of the part that is the type's
// own (its commands, status items and motion).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim_faults.h"
#include "sim_wire.h"
#include "vexosim.h"

namespace vexosim {

// The modules' clock: motion advances in base ticks of 512 us (1953.125 Hz); a path point
// lasts 16, 32 or 64 of them.
inline constexpr auto kBaseTick = std::chrono::microseconds(512);
inline constexpr double kBaseTicksPerSecond = 1953.125;

// Status bits common to all types in this simulation.
inline constexpr uint8_t kStatusMoveDone = 0x01;
inline constexpr uint8_t kStatusChecksumError = 0x02;  // only through fault injection
inline constexpr uint8_t kStatusPowerOn = 0x08;
inline constexpr uint8_t kStatusHoming = 0x80;         // home capture armed

// Home marks, one per motor revolution, that the index and the home inputs of the
// simulated drives see: every multiple of this many counts (or steps).
inline constexpr int64_t kHomeMarkSpacing = 2000;

inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What a type-specific command makes a module send back.
struct Answer {
    bool reply = true;            // false: this command gets no reply
    std::vector<uint8_t> prefix;  // bytes sent ahead of the status reply
};

// The part of a module that is its type's own.
class TypeModel {
public:
    TypeModel(uint8_t type, uint8_t version) : type_(type), version_(version) {}
    virtual ~TypeModel() = default;

    // Back to the state after power-up: a hard reset reboots the module.
    virtual void PowerOn() = 0;
    // A command with one of the type's own codes (0, 4 to 9, 13).
    virtual Answer Command(uint8_t code, const std::vector<uint8_t>& data) = 0;
    // Appends the items that `items` selects, in rising bit order, identification included.
    virtual void AppendItems(uint8_t items, std::vector<uint8_t>& out) const = 0;
    virtual uint8_t StatusByte() const = 0;
    // Clear-bits command: forgets latched conditions.
    virtual void ClearBits() {}
    // Synch-input command: latches the inputs.
    virtual void SynchInput() {}
    virtual void Snapshot(ModuleState& state) const = 0;

    // Runs the clock up to base tick `tick`; a module at rest skips ahead at once.
    void AdvanceTo(uint64_t tick) {
        while (tick_ < tick) {
            if (!Active()) {
                tick_ = tick;
                return;
            }
            ++tick_;
            Step();
        }
    }
    // True while the module has motion to simulate tick by tick.
    virtual bool Active() const = 0;

protected:
    virtual void Step() = 0;
    void AppendIdentification(std::vector<uint8_t>& out) const {
        out.push_back(type_);
        out.push_back(version_);
    }

    uint8_t type_;
    uint8_t version_;
    uint64_t tick_ = 0;
};

// A module of a type code the library does not know: network commands and identification
// only.
class OtherModel final : public TypeModel {
public:
    using TypeModel::TypeModel;
    void PowerOn() override {}
    Answer Command(uint8_t, const std::vector<uint8_t>&) override { return {}; }
    void AppendItems(uint8_t items, std::vector<uint8_t>& out) const override {
        if (items & 0x20) AppendIdentification(out);
    }
    uint8_t StatusByte() const override { return kStatusPowerOn; }
    void Snapshot(ModuleState&) const override {}
    bool Active() const override { return false; }

protected:
    void Step() override {}
};

class SimModule {
public:
    explicit SimModule(const ModuleSpec& module);

    // Whether the module takes a packet for `addr`, at address 0 only when it is the first
    // unaddressed module of the chain.
    bool Hears(uint8_t addr, bool firstUnaddressed) const;
    // Whether the module answers a packet for `addr` that it hears.
    bool Answers(uint8_t addr) const;
    // Acts on a packet it heard; returns its answer, or nothing for a command without one.
    std::optional<OutgoingAnswer> Act(const Frame& frame);

    void SetTick(uint64_t tick) { model_->AdvanceTo(tick); }
    bool Active() const { return model_->Active(); }
    TypeModel& Model() { return *model_; }
    ModuleState Snapshot() const;

    uint8_t type;
    uint8_t version;
    uint8_t address;
    int32_t baud;
    FaultSet faults;

private:
    std::vector<uint8_t> StatusReply(uint8_t items) const;
    void HardReset();

    uint8_t statItems_;
    uint8_t group_ = 0;  // 0: no group
    bool leader_ = false;
    std::unique_ptr<TypeModel> model_;
};

}  // namespace vexosim
