// A raw line for tests: a pseudo-terminal whose slave the library opens by name, exactly as
// it opens a serial port, while the test plays the modules on the master side. The test
// scripts the reply to each packet and reads back every byte the library wrote.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packet_bytes.h"

namespace vexo::test {

class PtyLine {
public:
    // A reply policy: given a packet the library wrote, the bytes to answer, or nothing.
    using Responder = std::function<std::optional<Bytes>(const Bytes& packet)>;

    PtyLine();
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Device name of the slave side, for SioOpen or VexoInit.
    const std::string& Path() const { return path_; }

    // Queues bytes to write (after delayMs) once the next packet has arrived. Queued replies
    // are used in order, one per packet, before the responder is asked.
    void QueueReply(Bytes reply, int delayMs = 0);
    // Answers every packet for which no reply is queued.
    void SetResponder(Responder responder);
    // Writes bytes into the library's input at once.
    void Inject(const Bytes& bytes);

    // Complete packets (0xAA ... checksum) the library wrote so far, in order.
    std::vector<Bytes> Packets() const;
    // Every byte the library wrote, packets and stray bytes alike.
    Bytes Raw() const;
    void ClearRecord();
    // Waits up to timeoutMs until at least n packets have arrived.
    bool WaitForPackets(size_t n, int timeoutMs = 2000) const;

private:
    void Serve();
    void Feed(uint8_t byte);

    int master_ = -1;
    int wake_[2] = {-1, -1};
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::pair<Bytes, int>> queued_;
    Responder responder_;
    std::vector<Bytes> packets_;
    Bytes raw_;
    Bytes partial_;
};

}  // namespace vexo::test
