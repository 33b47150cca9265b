// The vexo program on a pseudo-terminal, as a person at the machine sees it: what it
// writes, the keys typed to it, and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vexo::test {

// vexo on a pseudo-terminal: what it writes, keys typed to it, and how it ended.
class OnTerminal {
public:
    explicit OnTerminal(const std::vector<std::string>& args,
                        const std::string& program = VEXO_PROGRAM) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool Started() const { return pid_ > 0; }

    // Reads until `text` appears (true) or the time runs out (false).
    bool WaitFor(const std::string& text, int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (seen_.find(text, from_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until || !ReadSome(100)) return false;
        }
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }
    void Type(const std::string& keys) {
        ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // The exit status once it ends (-1 when it does not within the time).
    int Wait(int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int status = 0;
            ReadSome(20);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                while (ReadSome(20)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
        }
    }
    const std::string& Seen() const { return seen_; }
    // Reads what arrives for this long.
    void Sleep(double seconds) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < until) ReadSome(20);
    }

private:
    // What arrived within ms; false when nothing (or the terminal closed).
    bool ReadSome(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return ms > 0 && (p.revents & POLLHUP) == 0;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        seen_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool ended_ = false;
    std::string seen_;
    size_t from_ = 0;
};

}  // namespace vexo::test
