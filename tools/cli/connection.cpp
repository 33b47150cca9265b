// Port checks and network bring-up shared by the subcommands.
#include "cli/connection.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "vexolib.h"

namespace vexo::tool {

// Every error line goes to standard error with the same "vexo: " prefix, and the caller's exit
// code passes through, so a command can write `return Fail(kExitUsage, reason);` in one step.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "vexo: %s\n", message.c_str());
    return code;
}

CLI::Validator NetworkRateValidator() {
    return CLI::IsMember({9600, 19200, 57600, 115200});
}

// The port is opened at a fixed 19200 baud only to see whether it can be opened. No module is
// addressed, and the handle is closed again before returning.
bool CheckPort(const std::string& port, std::string& reason) {
    // errno is cleared first so that a stale value from an earlier call is not reported. When
    // SioOpen fails without setting errno, the reason is just "cannot open <port>".
    errno = 0;
    const SioHandle h = SioOpen(port.c_str(), 19200);
    if (h == SIO_INVALID_HANDLE) {
        const int err = errno;
        reason = "cannot open " + port;
        if (err != 0) reason += std::string(": ") + std::strerror(err);
        return false;
    }
    SioClose(h);
    return true;
}

// Modules answer at consecutive addresses 1 to n, and each is given an empty lasting status item
// set. Addresses stop at 32 however many VexoRestoreNetwork reports, which also keeps the uint8_t
// cast in range.
int RestoreNetwork(const std::string& port, int32_t baud) {
    const int n = VexoRestoreNetwork(port.c_str(), baud);
    for (int a = 1; a <= n && a <= 32; ++a) VexoDefineStatus(static_cast<uint8_t>(a), 0);
    return n;
}

// The library's open handle is closed only if there is one, so calling this after a failed or
// skipped open does nothing.
void ReleasePort() {
    const SioHandle h = GetComPort();
    if (h != SIO_INVALID_HANDLE) SioClose(h);
}

}  // namespace vexo::tool

namespace vexo::tool {

bool ParseNumberList(const std::string& text, size_t maxCount, std::vector<double>& out,
                     std::string& reason) {
    out.clear();
    size_t at = 0;
    for (;;) {
        // Each pass takes the text up to the next comma, or to the end. "1,,2", a trailing comma
        // and an empty text all yield an empty item and fail.
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos
                                                                          : comma - at);
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(item.c_str(), &end);
        // strtod must consume the whole item. "12abc", "1e999" (ERANGE), "nan" and "inf" are all
        // rejected.
        if (item.empty() || end != item.c_str() + item.size() || errno == ERANGE ||
            !std::isfinite(v)) {
            reason = "'" + item + "' is not a number";
            return false;
        }
        out.push_back(v);
        // The count is checked after appending. With maxCount 3, "1,2,3" passes and the fourth
        // value of "1,2,3,4" fails.
        if (out.size() > maxCount) {
            reason = "at most " + std::to_string(maxCount) + " values";
            return false;
        }
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string& reason) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    text.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    // Standard input is left open because the caller does not own it.
    if (f != stdin) std::fclose(f);
    if (failed) {
        reason = "cannot read " + path + ": " + std::strerror(err);
        return false;
    }
    return true;
}

}  // namespace vexo::tool
