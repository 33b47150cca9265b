/*
 * Switches off every spindle and coolant output the machine names: plain bits are made outputs and
 * then cleared, and a PWM output has its own channel set to 0.
 */
#include "stream/machine_outputs.h"

#include "vexolib.h"

namespace vexo::tool {

bool AllOutputsOff(const MachineOutputs& outputs) {
    bool ok = true;
    for (const NamedOutput& n : NamedOutputs(outputs)) {
        if (!*n.bit) continue;
        const OutputBit& b = **n.bit;
        if (n.pwm) {
            // The other channel keeps its duty.
            const uint8_t other = IoGetPWMVal(b.addr, b.bit == 1 ? 1 : 0);
            // Each call comes before `&& ok`, so one failed output never keeps the later ones from
            // being tried.
            ok = IoSetPWMVal(b.addr, b.bit == 1 ? 0 : other, b.bit == 1 ? other : 0) != 0 && ok;
            continue;
        }
        ok = IoBitDirOut(b.addr, b.bit) != 0 && ok;
        ok = IoClrOutBit(b.addr, b.bit) != 0 && ok;
    }
    return ok;
}

}  // namespace vexo::tool
