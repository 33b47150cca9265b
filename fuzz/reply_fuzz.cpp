// libFuzzer entry for the status-reply decoders: whatever bytes a module sends, for any item
// set, type and version, a decoder accepts them or refuses them, and never reads or writes
// beyond its buffers. The reply is served through a pipe closed behind it, so a short reply
// ends the read at once instead of after the line's time-out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "network/module_types.h"
#include "network/net_state.h"
#include "servo/servo_data.h"
#include "vexolib.h"

namespace {

constexpr uint8_t kTypes[] = {ModTypeServo, ModTypeServo90, ModTypeStep, ModTypeIo};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Header: type, version, item set, and flags (path armed, which decoder to call).
    const uint8_t type = kTypes[data[0] % 4];
    vexo::ResetModuleTable(vexo::Net());
    vexo::ModuleRecord& rec = vexo::Net().modules[1];
    vexo::InitModuleRecord(rec, type, data[1]);
    rec.statItems = data[2];
    if (auto* servo = vexo::RecordOf<vexo::ServoData>(rec)) servo->pathFlag = data[3] & 1;

    int fds[2];
    if (pipe(fds) != 0) return 0;
    const size_t replyLength = size - 4;
    if (replyLength > 0 && write(fds[1], data + 4, replyLength) != static_cast<ssize_t>(replyLength))
        std::abort();  // fuzz inputs stay well below a pipe's capacity (-max_len)
    close(fds[1]);
    vexo::Net().comPort = fds[0];

    // Three failures counted already: a failed exchange then skips the line recovery and its
    // pause, but the exchange still sends and decodes.
    vexo::Net().sioError = 3;
    switch ((data[3] >> 1) % 5) {
        case 0: ServoGetStat(1); break;
        case 1: StepGetStat(1); break;
        case 2: IoGetStat(1); break;
        case 3: ServoEEPROMCtrl(1, 0, 0, 0, 0, 0); break;  // reads the 29-byte block, then a reply
        default: VexoReadStatus(1, data[2]); break;      // through the exchange
    }
    close(fds[0]);
    vexo::Net().comPort = SIO_INVALID_HANDLE;
    return 0;
}
