// Interrupt counting with an async-signal-safe handler, waiting for an interrupt, asking
// whether a stream is a terminal, and waiting for Enter on it.
#include "cli/interrupt.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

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

// Bytes that follow an Escape within this many milliseconds belong to a key's sequence (an
// arrow, a function key), not to Escape pressed alone.
constexpr int kSequenceMs = 25;

// One byte from standard input within `ms` milliseconds: the byte, -1 none yet, -2 the
// input ended or failed.
int ReadByte(int ms) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0) return errno == EINTR ? -1 : -2;
    if (r == 0) return -1;
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 0) return -2;
    if (n < 0) return errno == EINTR || errno == EAGAIN ? -1 : -2;
    return c;
}

// A key: a byte, Escape alone as kKeyEscape, and the arrows and Page Up/Down as their codes
// (kKeyUp, ...); other sequences (function keys) are read to their end and dropped (-1).
int ReadKey(int ms) {
    const int c = ReadByte(ms);
    if (c != kKeyEscape) return c;
    const int lead = ReadByte(kSequenceMs);
    if (lead < 0) return kKeyEscape;
    if (lead != '[' && lead != 'O') return -1;
    // Parameters (digits, ';') up to a final byte from '@' to '~'.
    std::string params;
    for (int i = 0; i < 16; ++i) {
        const int b = ReadByte(kSequenceMs);
        if (b < 0) return -1;
        if (b >= '@' && b <= '~') {
            switch (b) {
                case 'A': return kKeyUp;
                case 'B': return kKeyDown;
                case 'C': return kKeyRight;
                case 'D': return kKeyLeft;
                case '~': return params == "5" ? kKeyPageUp : params == "6" ? kKeyPageDown : -1;
                default: return -1;
            }
        }
        params += static_cast<char>(b);
    }
    return -1;
}

class StdinOperator : public RunOperator {
public:
    bool IsTerminal() override { return isatty(STDIN_FILENO) != 0; }
    bool WaitForEnter(const std::function<bool()>& interrupted) override {
        for (;;) {
            if (interrupted()) return false;
            const int key = ReadKey(100);
            if (key == -2 || key == kKeyEscape) return false;
            if (key == '\n' || key == '\r') return true;
        }
    }
    int PollKey() override {
        if (!IsTerminal()) return -1;
        const int key = ReadKey(0);
        return key >= 0 ? key : -1;
    }
};

// The terminal's settings before TerminalKeys changed them.
struct termios gSaved;
std::atomic<bool> gKeysOn{false};

void RestoreTerminal() {
    if (gKeysOn.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
}

}  // namespace

TerminalKeys::TerminalKeys() {
    if (!isatty(STDIN_FILENO) || gKeysOn.load() || tcgetattr(STDIN_FILENO, &gSaved) != 0) return;
    struct termios keys = gSaved;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) return;
    gKeysOn.store(true);
    static const bool atExit = (std::atexit(RestoreTerminal), true);
    (void)atExit;
}

TerminalKeys::~TerminalKeys() { RestoreTerminal(); }

RunOperator& TerminalOperator() {
    static StdinOperator person;
    return person;
}

}  // namespace vexo::tool
