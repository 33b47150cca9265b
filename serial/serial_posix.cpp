// The serial line on POSIX terminals: exclusive open, raw 8N1 without flow control, the
// five rates, and reads that end when the requested bytes are in or 2 ms per byte plus
// 50 ms have passed. The descriptor is non-blocking; every wait is a poll against a
// deadline on the monotonic clock.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "serial/deadline.h"
#include "serial/line_wait.h"
#include "serial/port.h"
#include "vexolib.h"

namespace vexo {
namespace {

// The handle as a descriptor, or -1 when it cannot be one (the invalid value, negative
// values, values beyond int): no system call is ever made on those.
int Descriptor(SioHandle port) {
    return (port >= 0 && port <= INT_MAX) ? static_cast<int>(port) : -1;
}

// The terminal speed of one of the five rates; B0 for any other rate.
speed_t SpeedOf(int32_t baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B0;
    }
}

// Time-out of a transfer of n bytes: 2 ms per byte plus 50 ms.
int64_t TransferTimeoutMs(int32_t n) { return 2 * static_cast<int64_t>(n) + 50; }

// Waits until fd is ready for `events` or the deadline passes; restarts after signals.
bool WaitReady(int fd, short events, const Deadline& deadline) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        timespec left = deadline.Remaining();
        int rc = ppoll(&pfd, 1, &left, nullptr);
        if (rc > 0) return (pfd.revents & events) != 0;
        if (rc == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool ConfigureLine(int fd, speed_t speed) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | PARMRK | IGNPAR);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VSTART] = 0x78;  // XON/XOFF characters, without effect while flow control is off
    tio.c_cc[VSTOP] = 0x79;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// DTR and RTS inactive; a pseudo-terminal has no modem lines and refuses, which is fine.
void ClearModemLines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
}

// USB-serial adapters otherwise hold short replies for their latency timer (16 ms).
void RequestLowLatency(int fd) {
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0 && !(info.flags & ASYNC_LOW_LATENCY)) {
        info.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &info);
    }
}

}  // namespace

void DrainOutput(SioHandle port) {
    int fd = Descriptor(port);
    if (fd >= 0) {
        while (tcdrain(fd) != 0 && errno == EINTR) {
        }
    }
}

void DiscardUntilQuiet(SioHandle port, int quiet_ms, int limit_ms) {
    int fd = Descriptor(port);
    if (fd < 0) return;
    Deadline limit(limit_ms);
    for (;;) {
        Deadline quiet(quiet_ms);
        if (!WaitReady(fd, POLLIN, quiet)) return;  // quiet for quiet_ms (or the line is gone)
        uint8_t scratch[64];
        if (read(fd, scratch, sizeof scratch) <= 0 && errno != EAGAIN && errno != EINTR) return;
        if (limit.Passed()) return;
    }
}

}  // namespace vexo

using vexo::Deadline;
using vexo::Descriptor;

extern "C" {

SioHandle SioOpen(const char* name, int32_t baud) {
    if (name == nullptr || *name == '\0') return SIO_INVALID_HANDLE;
    speed_t speed = vexo::SpeedOf(baud);
    if (speed == B0) speed = B19200;

    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SIO_INVALID_HANDLE;
    // Exclusive: the lock stops every other opener that asks for it, root included;
    // TIOCEXCL stops those that do not ask (except root).
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0 ||
        !vexo::ConfigureLine(fd, speed)) {
        close(fd);
        return SIO_INVALID_HANDLE;
    }
    vexo::ClearModemLines(fd);
    vexo::RequestLowLatency(fd);
    return static_cast<SioHandle>(fd);
}

int SioChangeBaud(SioHandle port, int32_t baud) {
    int fd = Descriptor(port);
    if (fd < 0) return 0;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return 0;
    speed_t speed = vexo::SpeedOf(baud);
    if (speed == B0) return 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0 ? 1 : 0;
}

int SioPutChars(SioHandle port, const void* bytes, int32_t count) {
    int fd = Descriptor(port);
    if (fd < 0 || count < 0 || (count > 0 && bytes == nullptr)) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    Deadline deadline(vexo::TransferTimeoutMs(count));
    int32_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, p + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int32_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return 0;
        } else if (!vexo::WaitReady(fd, POLLOUT, deadline)) {
            return 0;
        }
    }
    return 1;
}

int32_t SioGetChars(SioHandle port, void* buf, int32_t count) {
    int fd = Descriptor(port);
    if (fd < 0 || count <= 0 || buf == nullptr) return 0;
    auto* p = static_cast<uint8_t*>(buf);
    Deadline deadline(vexo::TransferTimeoutMs(count));
    int32_t got = 0;
    while (got < count && vexo::WaitReady(fd, POLLIN, deadline)) {
        ssize_t n = read(fd, p + got, static_cast<size_t>(count - got));
        if (n > 0)
            got += static_cast<int32_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;  // the device is gone: nothing more will come
    }
    return got;
}

int32_t SioTest(SioHandle port) {
    int fd = Descriptor(port);
    int waiting = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

int SioClrInbuf(SioHandle port) {
    int fd = Descriptor(port);
    if (fd < 0) return 0;
    return tcflush(fd, TCIFLUSH) == 0 ? 1 : 0;
}

}  // extern "C"

int vexo::ClosePortHandle(SioHandle port) {
    int fd = Descriptor(port);
    if (fd < 0) return 0;
    (void)ioctl(fd, TIOCNXCL);
    return close(fd) == 0 ? 1 : 0;
}
