// Interrupt counting with an async-signal-safe handler, waiting for an interrupt, asking
// whether a stream is a terminal, and waiting for Enter on it.
#include "cli/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace vexo::tool {

namespace {

std::atomic<int> gInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnInterrupt(int) { gInterrupts.fetch_add(1); }

// The signals that stop a job the way Ctrl-C does: from the terminal, from another
// process, from a closed session, and from the quit key.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t InterruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

void CountInterrupts() {
    struct sigaction sa = {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
    // A closed output is a failed write (see StopOnFailedWrite), not the end of the process
    // with the outputs left on.
    std::signal(SIGPIPE, SIG_IGN);
}

int Interrupts() { return gInterrupts.load(); }

void StopOnFailedWrite(std::FILE* stream) {
    if (stream != nullptr && std::ferror(stream) && gInterrupts.load() == 0) gInterrupts.store(1);
}

void BlockInterrupts() {
    const sigset_t set = InterruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForInterrupt() {
    const sigset_t set = InterruptSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

namespace {

class StdinOperator : public RunOperator {
public:
    bool IsTerminal() override { return isatty(STDIN_FILENO) != 0; }
    bool WaitForEnter(const std::function<bool()>& interrupted) override {
        for (;;) {
            if (interrupted()) return false;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) return false;
            if (r <= 0) continue;
            char c = 0;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            if (c == '\n') return true;
        }
    }
};

}  // namespace

RunOperator& TerminalOperator() {
    static StdinOperator person;
    return person;
}

}  // namespace vexo::tool
