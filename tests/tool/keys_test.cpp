// The run's keys through a pseudo-terminal, as a person at the machine presses them: + and -
// change the feed override, Space holds the feed, Enter goes on and the path ends on its end
// point, Escape at a hold ends the job there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

const std::string kVexo = VEXO_PROGRAM;

// vexo on a pseudo-terminal: what it writes, keys typed to it, and how it ended.
class OnTerminal {
public:
    explicit OnTerminal(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kVexo.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execv(kVexo.c_str(), argv.data());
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
    void Type(const std::string& keys) { ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size())); }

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

std::string Part() {
    const std::string path = vexo::test::MakeTempDir() + "/keys.nc";
    std::ofstream(path) << "G21 G90 F600\nM3 S1000\nG1 X60\nG1 Y20\nM5\n";
    return path;
}

std::vector<std::string> RunArgs(const std::string& part) {
    return {"run", part, "--sim", "--modules", "servo:75,servo:75,io:1", "--axes", "1,2",
            "--scale", "100", "--spindle", "3:0", "--sim-speed", "2"};
}

TEST(RunKeys, SpaceHoldsEnterGoesOnAndPlusMinusChangeTheOverride) {
    OnTerminal vexo(RunArgs(Part()));
    ASSERT_TRUE(vexo.Started());
    ASSERT_TRUE(vexo.WaitFor("spindle on")) << vexo.Seen();
    vexo.Type("+");
    ASSERT_TRUE(vexo.WaitFor("feed override 110%")) << vexo.Seen();
    vexo.Type("-");
    ASSERT_TRUE(vexo.WaitFor("feed override 100%")) << vexo.Seen();
    vexo.Type(" ");
    ASSERT_TRUE(vexo.WaitFor("Enter goes on; Ctrl-C or Escape ends the job here.")) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("held; the outputs are off. The axes stand at X "),
              std::string::npos)
        << vexo.Seen();
    vexo.Type("\r");
    ASSERT_TRUE(vexo.WaitFor("spindle on again")) << vexo.Seen();
    EXPECT_EQ(vexo.Wait(), 0) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("Path complete"), std::string::npos) << vexo.Seen();
}

TEST(RunKeys, EscapeAtAHoldEndsTheJobWithTheWayOn) {
    OnTerminal vexo(RunArgs(Part()));
    ASSERT_TRUE(vexo.Started());
    ASSERT_TRUE(vexo.WaitFor("spindle on")) << vexo.Seen();
    vexo.Type(" ");
    ASSERT_TRUE(vexo.WaitFor("Enter goes on")) << vexo.Seen();
    vexo.Type("\x1b");
    EXPECT_EQ(vexo.Wait(), 130) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("vexo: held at line 3"), std::string::npos) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("run the same command with --from-line 3 --at "),
              std::string::npos)
        << vexo.Seen();
}

}  // namespace
