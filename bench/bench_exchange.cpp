// One no-operation exchange with a module answering on a pseudo-terminal, next to the least a
// host can do for the same exchange on the same line: discard pending input, one write, poll
// and read until the two reply bytes are in. The allocation counter shows that the library's
// exchange allocates nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "network/module_types.h"
#include "network/net_state.h"
#include "vexolib.h"

namespace {

std::atomic<long> g_allocations{0};

// A module that answers every 4-byte packet with a status byte and its checksum.
class Responder {
public:
    Responder() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master_);
        unlockpt(master_);
        termios tio{};
        tcgetattr(master_, &tio);
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
        path_ = ptsname(master_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        close(master_);
    }
    const char* Path() const { return path_.c_str(); }

private:
    void Serve() {
        uint8_t buf[64];
        int have = 0;
        while (!stop_) {
            pollfd pfd{master_, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0 || !(pfd.revents & POLLIN)) continue;
            ssize_t n = read(master_, buf + have, sizeof buf - static_cast<size_t>(have));
            if (n <= 0) continue;
            have += static_cast<int>(n);
            while (have >= 4) {
                const uint8_t reply[2] = {0x08, 0x08};
                (void)!write(master_, reply, 2);
                have -= 4;
            }
        }
    }

    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void AttachModule(const char* path) {
    vexo::ResetModuleTable(vexo::Net());
    vexo::Net().comPort = SioOpen(path, 19200);
    vexo::InitModuleRecord(vexo::Net().modules[1], ModTypeServo, 75);
}

void BM_LibraryNoOpExchange(benchmark::State& state) {
    Responder module;
    AttachModule(module.Path());
    long allocations = 0;
    for (auto _ : state) {
        long before = g_allocations.load();
        if (VexoNoOp(1) != 1) state.SkipWithError("exchange failed");
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    SioClose(vexo::Net().comPort);
    vexo::Net().comPort = SIO_INVALID_HANDLE;
}
BENCHMARK(BM_LibraryNoOpExchange)->UseRealTime();

// The floor: the same bytes on the same kind of line, with nothing but system calls.
void BM_BareNoOpExchange(benchmark::State& state) {
    Responder module;
    SioHandle port = SioOpen(module.Path(), 19200);
    const int fd = static_cast<int>(port);
    const uint8_t packet[4] = {0xAA, 0x01, 0x0E, 0x0F};
    for (auto _ : state) {
        tcflush(fd, TCIFLUSH);
        (void)!write(fd, packet, 4);
        uint8_t reply[2];
        int got = 0;
        while (got < 2) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) break;
            ssize_t n = read(fd, reply + got, static_cast<size_t>(2 - got));
            if (n > 0) got += static_cast<int>(n);
        }
        if (got != 2) state.SkipWithError("no reply");
    }
    SioClose(port);
}
BENCHMARK(BM_BareNoOpExchange)->UseRealTime();

}  // namespace

// Counting replacements of the global allocation functions (malloc and free underneath).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
