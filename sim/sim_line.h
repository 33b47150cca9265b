// The simulator's end of the line: the master side of a pseudo-terminal, and the rates the
// host set on the slave side, which the master can read but must never write once the host
// may have the slave open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vexosim {

class PtyMaster {
public:
    PtyMaster() = default;
    ~PtyMaster() { Close(); }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    // Creates a new pty: raw, 19200 baud (the rate modules wake up at), non-blocking. The
    // simulator keeps a descriptor of the slave open itself, so that the line does not hang
    // up, and its settings do not reset, while no host holds it open. False on failure.
    bool Open();
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    int Fd() const { return master_; }
    const std::string& SlavePath() const { return path_; }

    // The host's transmit and receive rates, as it set them on the slave; 0 when unknown.
    void HostRates(int32_t& transmit, int32_t& receive) const;
    // Non-blocking read of what the host wrote; 0 when nothing is waiting.
    size_t Read(uint8_t* buf, size_t size);
    // Non-blocking write toward the host; the number of bytes the line took.
    size_t Write(const uint8_t* bytes, size_t count);

private:
    int master_ = -1;
    int keepSlave_ = -1;
    std::string path_;
};

}  // namespace vexosim
