// The serial line on Windows communication ports: exclusive open, 8N1 without flow control
// and with DTR and RTS held inactive, the five rates, and reads that end when the requested
// bytes are in or 2 ms per byte plus 50 ms have passed. The time-outs live in the port's
// COMMTIMEOUTS, so every read and write is one synchronous system call that the driver
// bounds; the handle is the port's HANDLE as a pointer-sized integer.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "serial/line_wait.h"
#include "serial/port.h"
#include "vexolib.h"

namespace vexo {
namespace {

// The handle as a HANDLE, or nullptr when it cannot be one of ours: the invalid value,
// zero, and the other negative values (the pseudo-handles of the process, the thread and
// their tokens, which CloseHandle would accept and ignore). No system call is ever made on
// those.
HANDLE PortHandle(SioHandle port) {
    return port > 0 ? reinterpret_cast<HANDLE>(port) : nullptr;
}

bool IsPortRate(int32_t baud) {
    switch (baud) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200: return true;
        default: return false;
    }
}

// The device name handed to CreateFileA. A bare "COMn" goes through the device namespace
// ("\\.\COMn"): Windows resolves only COM1 to COM9 without it. Every other name is used as
// given, so full device paths work too. Returns false when the name does not fit.
bool DeviceName(const char* name, char (&out)[MAX_PATH]) {
    const bool comPort = (name[0] == 'C' || name[0] == 'c') &&
                         (name[1] == 'O' || name[1] == 'o') &&
                         (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9';
    size_t digits = 0;
    if (comPort)
        while (digits < 4 && name[3 + digits] >= '0' && name[3 + digits] <= '9') ++digits;
    const char* prefix = (comPort && digits <= 3 && name[3 + digits] == '\0') ? "\\\\.\\" : "";
    const size_t prefixLength = std::strlen(prefix);
    const size_t nameLength = strnlen(name, MAX_PATH);
    if (prefixLength + nameLength >= MAX_PATH) return false;
    std::memcpy(out, prefix, prefixLength);
    std::memcpy(out + prefixLength, name, nameLength + 1);
    return true;
}

// Raw 8N1 at `baud`: no parity checking, no hardware or software flow control (the XON and
// XOFF characters are set but without effect), DTR and RTS disabled, no character
// replacement or stripping, no abort on error.
DCB LineSettings(int32_t baud) {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x78;
    dcb.XoffChar = 0x79;
    return dcb;
}

// A read of n bytes returns when they are in or after 2·n + 50 ms, whatever the gaps
// between bytes; a write of n bytes gives up after 2·n + 50 ms.
COMMTIMEOUTS TransferTimeouts() {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 2;
    t.ReadTotalTimeoutConstant = 50;
    t.WriteTotalTimeoutMultiplier = 2;
    t.WriteTotalTimeoutConstant = 50;
    return t;
}

// Bytes waiting in the input queue; 0 when the query fails. Also clears the port's error
// state, which would otherwise stop further transfers on some drivers.
DWORD InputCount(HANDLE h) {
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    return ClearCommError(h, &errors, &status) ? status.cbInQue : 0;
}

// One read of up to n bytes under the port's current time-outs; the count read.
DWORD ReadSome(HANDLE h, void* buf, DWORD n) {
    DWORD got = 0;
    if (!ReadFile(h, buf, n, &got, nullptr)) return 0;
    return got <= n ? got : n;
}

}  // namespace

void DrainOutput(SioHandle port) {
    if (HANDLE h = PortHandle(port)) (void)FlushFileBuffers(h);
}

void DiscardUntilQuiet(SioHandle port, int quiet_ms, int limit_ms) {
    HANDLE h = PortHandle(port);
    if (h == nullptr) return;
    // A one-byte read bounded by quiet_ms waits for the next byte; what else is waiting by
    // then is read at once by count. The port's own time-outs are put back at the end.
    COMMTIMEOUTS waitForByte;
    std::memset(&waitForByte, 0, sizeof waitForByte);
    waitForByte.ReadTotalTimeoutConstant = quiet_ms > 0 ? static_cast<DWORD>(quiet_ms) : 1;
    if (!SetCommTimeouts(h, &waitForByte)) return;
    const ULONGLONG limit =
        GetTickCount64() + (limit_ms > 0 ? static_cast<ULONGLONG>(limit_ms) : 0);
    uint8_t scratch[64];
    while (ReadSome(h, scratch, 1) == 1) {
        const DWORD waiting = InputCount(h);
        const DWORD chunk = waiting < sizeof scratch ? waiting : DWORD{sizeof scratch};
        if (chunk > 0) ReadSome(h, scratch, chunk);
        if (GetTickCount64() >= limit) break;
    }
    COMMTIMEOUTS transfer = TransferTimeouts();
    (void)SetCommTimeouts(h, &transfer);
}

}  // namespace vexo

using vexo::PortHandle;

extern "C" {

SioHandle SioOpen(const char* name, int32_t baud) {
    if (name == nullptr || *name == '\0') return SIO_INVALID_HANDLE;
    char device[MAX_PATH];
    if (!vexo::DeviceName(name, device)) return SIO_INVALID_HANDLE;
    if (!vexo::IsPortRate(baud)) baud = 19200;

    // Share mode 0: the port is ours alone until it is closed.
    HANDLE h = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return SIO_INVALID_HANDLE;
    DCB dcb = vexo::LineSettings(baud);
    COMMTIMEOUTS timeouts = vexo::TransferTimeouts();
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &timeouts)) {
        CloseHandle(h);
        return SIO_INVALID_HANDLE;
    }
    // The settings already hold DTR and RTS inactive; a device without modem lines (a
    // pseudo-terminal behind an emulated port) refuses these, which is fine.
    (void)EscapeCommFunction(h, CLRDTR);
    (void)EscapeCommFunction(h, CLRRTS);
    return reinterpret_cast<SioHandle>(h);
}

int SioChangeBaud(SioHandle port, int32_t baud) {
    HANDLE h = PortHandle(port);
    if (h == nullptr) return 0;
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb) || !vexo::IsPortRate(baud)) return 0;
    dcb.BaudRate = static_cast<DWORD>(baud);
    return SetCommState(h, &dcb) ? 1 : 0;
}

int SioPutChars(SioHandle port, const void* bytes, int32_t count) {
    HANDLE h = PortHandle(port);
    if (h == nullptr || count < 0 || (count > 0 && bytes == nullptr)) return 0;
    if (count == 0) return 1;
    // A write that times out reports success with fewer bytes written: that is a failure.
    DWORD written = 0;
    return WriteFile(h, bytes, static_cast<DWORD>(count), &written, nullptr) &&
                   written == static_cast<DWORD>(count)
               ? 1
               : 0;
}

int32_t SioGetChars(SioHandle port, void* buf, int32_t count) {
    HANDLE h = PortHandle(port);
    if (h == nullptr || count <= 0 || buf == nullptr) return 0;
    return static_cast<int32_t>(vexo::ReadSome(h, buf, static_cast<DWORD>(count)));
}

int32_t SioTest(SioHandle port) {
    HANDLE h = PortHandle(port);
    if (h == nullptr) return 0;
    const DWORD waiting = vexo::InputCount(h);
    return waiting <= INT32_MAX ? static_cast<int32_t>(waiting) : INT32_MAX;
}

int SioClrInbuf(SioHandle port) {
    HANDLE h = PortHandle(port);
    if (h == nullptr) return 0;
    return PurgeComm(h, PURGE_RXCLEAR) ? 1 : 0;
}

}  // extern "C"

// The one place where a port is closed; the exported SioClose adds that the network forgets
// a port it held.
int vexo::ClosePortHandle(SioHandle port) {
    HANDLE h = PortHandle(port);
    if (h == nullptr) return 0;
    return CloseHandle(h) ? 1 : 0;
}
