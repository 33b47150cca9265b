// The I/O module's words on the network: one exchange each for an output or a PWM channel,
// and a poll of the input's module for a wait, until the level or edge asked, the time-out,
// or a stop.
#include "stream/io_words.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Seconds between two reads of an input waited for.
constexpr double kPollSeconds = 0.02;

// Gives the port's entry only when `n` is within the list and the port is wired; a negative,
// out-of-range or unset port gives null, and each caller turns that into a failure naming the
// port.
const std::optional<OutputBit>* Port(const std::vector<std::optional<OutputBit>>& ports, int n) {
    if (n < 0 || static_cast<size_t>(n) >= ports.size() || !ports[static_cast<size_t>(n)])
        return nullptr;
    return &ports[static_cast<size_t>(n)];
}

IoWordResult Failed(const IoWord& w, const std::string& why) {
    return {false, "line " + std::to_string(w.line) + ": " + IoWordText(w) + ": " + why};
}

// The input's level now; nullopt when its module does not answer.
std::optional<bool> ReadInput(const OutputBit& in) {
    // The module's input bits are fetched first; the bit is read only when that exchange answered.
    if (VexoReadStatus(in.addr, IoItemInBits) == 0) return std::nullopt;
    return IoInBitVal(in.addr, in.bit) != 0;
}

}  // namespace

IoWordResult DoIoWord(const IoWord& w, const IoPorts& ports, RunClock& clock,
                      const std::function<bool()>& interrupted) {
    switch (w.kind) {
        case IoWord::Kind::Output: {
            const auto* p = Port(ports.outputs, w.port);
            if (!p) return Failed(w, "the machine names no output " + std::to_string(w.port));
            const OutputBit& b = **p;
            const int sent = w.on ? IoSetOutBit(b.addr, b.bit) : IoClrOutBit(b.addr, b.bit);
            if (sent == 0) return Failed(w, "the I/O module did not answer");
            return {true, IoWordText(w)};
        }
        case IoWord::Kind::Analog: {
            const auto* p = Port(ports.pwm, w.port);
            if (!p) return Failed(w, "the machine names no PWM channel " + std::to_string(w.port));
            const OutputBit& b = **p;
            // The percent is clamped to 0–100 and scaled to 0–255, rounding to nearest: 50% gives
            // 127.5, which rounds to 128.
            const auto duty = static_cast<uint8_t>(std::lround(std::clamp(w.percent, 0.0, 100.0) * 255.0 / 100.0));
            // The module takes both channels at once: the other keeps its duty.
            const uint8_t other = IoGetPWMVal(b.addr, b.bit == 1 ? 1 : 0);
            // Channel 1's duty goes in the first slot and any other channel's in the second; the
            // other slot gets the value IoGetPWMVal returned.
            const int sent = IoSetPWMVal(b.addr, b.bit == 1 ? duty : other, b.bit == 1 ? other : duty);
            if (sent == 0) return Failed(w, "the I/O module did not answer");
            return {true, IoWordText(w)};
        }
        case IoWord::Kind::WaitInput: {
            const auto* p = Port(ports.inputs, w.port);
            if (!p) return Failed(w, "the machine names no input " + std::to_string(w.port));
            const OutputBit& in = **p;
            // A negative time-out counts as zero. A level already met still succeeds, but an edge
            // fails at the first time check.
            const double until = clock.Now() + std::max(w.timeout, 0.0);
            // The reference read: an edge must be seen after it, so a level already present does
            // not count as a rise or fall.
            std::optional<bool> last = ReadInput(in);
            if (!last) return Failed(w, "the I/O module did not answer");
            for (;;) {
                const bool level = *last;
                // High and Low are satisfied by the latest read, checked before the stop and the
                // time-out.
                if ((w.wait == IoWord::Wait::High && level) || (w.wait == IoWord::Wait::Low && !level))
                    return {true, IoWordText(w) + ": done"};
                if (interrupted && interrupted()) return Failed(w, "stopped while waiting");
                if (clock.Now() >= until) {
                    const char* what = w.wait == IoWord::Wait::Rise   ? "did not rise"
                                       : w.wait == IoWord::Wait::Fall ? "did not fall"
                                       : w.wait == IoWord::Wait::High ? "was not high"
                                                                      : "was not low";
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "input %d %s within %g s: the time-out ran out",
                                  w.port, what, w.timeout);
                    return Failed(w, buf);
                }
                // The sleep is at most one poll and never past the deadline, so the last read
                // falls close to the time-out.
                clock.Sleep(std::min(kPollSeconds, std::max(until - clock.Now(), 0.0)));
                const std::optional<bool> now = ReadInput(in);
                if (!now) return Failed(w, "the I/O module did not answer");
                // An edge is judged only between this read and the previous one; a pulse that
                // comes and goes within one poll is missed.
                if ((w.wait == IoWord::Wait::Rise && !level && *now) ||
                    (w.wait == IoWord::Wait::Fall && level && !*now))
                    return {true, IoWordText(w) + ": done"};
                last = now;
            }
        }
    }
    // Reached only for a kind that none of the cases handles.
    return {false, "unknown word"};
}

}  // namespace vexo::tool
