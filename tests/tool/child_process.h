// Runs the vexo program as a child process for end-to-end tests: its arguments, its exit
// status and everything it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vexo::test {

struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit normally (killed, or timed out)
    std::string out;    // standard output
    std::string err;    // standard error
};

class Child {
public:
    // Starts program with args; its output goes to temporary files.
    Child(const std::string& program, const std::vector<std::string>& args);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    // What the child has written to standard output and standard error so far.
    std::string OutSoFar() const;
    std::string ErrSoFar() const;
    // Waits up to timeoutMs for the child to end (killing it after that).
    ChildResult Wait(int timeoutMs);

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// The device a `vexo sim` child serves, its first line of output; empty when none came
// within the time.
std::string SimDevice(const Child& sim, int timeoutMs = 10000);

// Starts, waits and collects in one call.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     int timeoutMs = 60000);

// Text of a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A new empty directory for a test's files.
std::string MakeTempDir();

}  // namespace vexo::test
