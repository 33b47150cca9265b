// The host's read-back of an I/O module's IoData: what it last reported and what the host
// last commanded. No line traffic; an address without an I/O record, a bit number outside 0
// to 15 or a channel outside 0 to 2 reads 0.
#include "io/io_data.h"
#include "network/net_state.h"
#include "vexolib.h"

namespace vexo {
namespace {

template <class Field>
Field Read(uint8_t addr, Field IoData::*field) {
    return FieldOfRecord(Net(), addr, field);
}

int BitOf(uint8_t addr, uint16_t IoData::*word, int32_t bit) {
    if (bit < 0 || bit > 15) return 0;
    return (Read(addr, word) >> bit) & 1;
}

}  // namespace
}  // namespace vexo

using vexo::BitOf;
using vexo::IoData;
using vexo::Read;

int IoInBitVal(uint8_t addr, int32_t bit) { return BitOf(addr, &IoData::inBits, bit); }
int IoInBitSVal(uint8_t addr, int32_t bit) { return BitOf(addr, &IoData::synchInBits, bit); }
int IoOutBitVal(uint8_t addr, int32_t bit) { return BitOf(addr, &IoData::outBits, bit); }
int IoGetBitDir(uint8_t addr, int32_t bit) { return BitOf(addr, &IoData::bitDir, bit); }

uint16_t IoGetOutputs(uint8_t addr) { return Read(addr, &IoData::outBits); }

uint8_t IoGetADCVal(uint8_t addr, int32_t channel) {
    const IoData* d = vexo::RecordOf<IoData>(vexo::Net(), addr);
    if (d == nullptr || channel < 0 || channel > 2) return 0;
    return d->adc[channel];
}

uint8_t IoGetPWMVal(uint8_t addr, int32_t selector) {
    return Read(addr, selector == 0 ? &IoData::pwm1 : &IoData::pwm2);
}

uint8_t IoGetTimerMode(uint8_t addr) { return Read(addr, &IoData::timerMode); }
uint32_t IoGetTimerVal(uint8_t addr) { return Read(addr, &IoData::timerVal); }
uint32_t IoGetTimerSVal(uint8_t addr) { return Read(addr, &IoData::synchTimerVal); }
