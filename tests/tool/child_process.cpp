// Child processes for the end-to-end tests of the vexo program.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Passed to posix_spawn so the child inherits this process's environment unchanged.
extern char** environ;

namespace vexo::test {

// If the path cannot be opened, nothing is copied and the result is an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string MakeTempDir() {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vexo-tool-test-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // If creation fails, /tmp itself is returned, and the stdout and stderr files are then made
    // there.
    return dir != nullptr ? dir : "/tmp";
}

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    const std::string dir = MakeTempDir();
    outPath_ = dir + "/stdout";
    errPath_ = dir + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input comes from /dev/null, so any read by the child gets end of file at once.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files rather than pipes, so OutSoFar and ErrSoFar can read them while the
    // child is still running.
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // If the spawn fails, pid_ is -1, so Wait returns exitCode -1 with no output and the
    // destructor skips kill.
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

Child::~Child() {
    // Wait sets pid_ to -1 after reaping, so only a child that was never waited for is killed and
    // reaped here.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Child::OutSoFar() const { return ReadFile(outPath_); }
std::string Child::ErrSoFar() const { return ReadFile(errPath_); }

ChildResult Child::Wait(int timeoutMs) {
    ChildResult r;
    if (pid_ <= 0) return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG keeps the poll from blocking, so the deadline can be checked every 10 ms.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // A child ended by a signal is not WIFEXITED, so its exitCode stays -1, just as after a
    // timeout.
    if (status != -1 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    r.out = ReadFile(outPath_);
    r.err = ReadFile(errPath_);
    return r;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     int timeoutMs) {
    // Wait has already reaped the child, so the destructor that runs on return does nothing.
    Child c(program, args);
    return c.Wait(timeoutMs);
}

std::string SimDevice(const Child& sim, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out = sim.OutSoFar();
    // Polls every 20 ms for a complete line; output with no newline by the deadline gives an empty
    // result.
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out = sim.OutSoFar();
    }
    const size_t end = out.find('\n');
    return end == std::string::npos ? std::string() : out.substr(0, end);
}

}  // namespace vexo::test
