/*
 * Opens and drives the master side of a pseudo-terminal that stands in for the serial line. Open
 * calls Close first, so reopening drops the old pty, then creates a new one, makes it raw at 19200
 * baud and opens the slave itself. HostRates reads the speeds back from the terminal settings.
 * Read and Write move bytes without blocking and retry only calls that a signal interrupted.
 */
#include "sim_line.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace vexosim {
namespace {

// Only the listed termios constants map to bits per second; any other speed gives 0, which
// HostRates passes on as unknown.
int32_t RateOfSpeed(speed_t speed) {
    switch (speed) {
        case B1200: return 1200;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        default: return 0;
    }
}

}  // namespace

bool PtyMaster::Open() {
    Close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) return false;
    char name[128];
    // grantpt and unlockpt must both succeed before the slave can be opened; ptsname_r writes its
    // path into `name`.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        Close();
        return false;
    }
    path_ = name;
    // The only time the simulator sets the line: before anyone else can have opened it.
    termios tio{};
    if (tcgetattr(master_, &tio) != 0) {
        Close();
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    if (tcsetattr(master_, TCSANOW, &tio) != 0) {
        Close();
        return false;
    }
    // The slave is opened only after the settings are applied, and kept open until Close.
    keepSlave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (keepSlave_ < 0) {
        Close();
        return false;
    }
    return true;
}

void PtyMaster::Close() {
    if (keepSlave_ >= 0) close(keepSlave_);
    if (master_ >= 0) close(master_);
    // Both are reset to -1, so a later Close or the destructor closes nothing twice.
    keepSlave_ = master_ = -1;
}

void PtyMaster::HostRates(int32_t& transmit, int32_t& receive) const {
    termios tio{};
    if (master_ < 0 || tcgetattr(master_, &tio) != 0) {
        transmit = receive = 0;
        return;
    }
    transmit = RateOfSpeed(cfgetospeed(&tio));
    // An input speed of 0 means "the same as the output speed".
    receive = cfgetispeed(&tio) == B0 ? transmit : RateOfSpeed(cfgetispeed(&tio));
}

size_t PtyMaster::Read(uint8_t* buf, size_t size) {
    for (;;) {
        ssize_t n = read(master_, buf, size);
        if (n > 0) return static_cast<size_t>(n);
        // A signal before any data means retry; an empty queue, end of file and any other error
        // all come back as 0.
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

size_t PtyMaster::Write(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(master_, bytes + done, count - done);
        if (n > 0) {
            // A partial write advances `done` and the loop writes the remainder.
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // the host's input buffer is full: the rest is lost, as on a real line
        }
    }
    return done;
}

}  // namespace vexosim
