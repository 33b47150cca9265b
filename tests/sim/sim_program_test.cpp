// The module list syntax and the vexo-sim program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim_fixture.h"

// posix_spawn is given environ, so the child inherits the test's environment.
extern char** environ;

namespace simtest {
namespace {

using vexosim::ModuleSpec;
using vexosim::ParseModuleList;

// Entries are comma-separated type:version pairs with an optional @rate and then an optional
// #address. The type is a name or a bare number (7). An entry with neither suffix gets rate 19200
// and address 0. An empty string parses to an empty list, not to a failure.
TEST(SimModuleList, ParsesTypesVersionsRatesAndAddresses) {
    auto specs = ParseModuleList("servo:75,servo90:2,step:1,io:1@57600,servo:65#3,7:9@9600#12");
    ASSERT_TRUE(specs);
    ASSERT_EQ(specs->size(), 6u);
    const ModuleSpec& s0 = (*specs)[0];
    EXPECT_EQ(s0.type, ModTypeServo);
    EXPECT_EQ(s0.version, 75);
    EXPECT_EQ(s0.baud, 19200);
    EXPECT_EQ(s0.address, 0);
    EXPECT_EQ((*specs)[1].type, ModTypeServo90);
    EXPECT_EQ((*specs)[2].type, ModTypeStep);
    EXPECT_EQ((*specs)[3].type, ModTypeIo);
    EXPECT_EQ((*specs)[3].baud, 57600);
    EXPECT_EQ((*specs)[4].address, 3);
    EXPECT_EQ((*specs)[5].type, 7);
    EXPECT_EQ((*specs)[5].baud, 9600);
    EXPECT_EQ((*specs)[5].address, 12);
    ASSERT_TRUE(ParseModuleList(""));
    EXPECT_TRUE(ParseModuleList("")->empty());
}

// Among the refusals: missing parts, an unknown type, versions 256 and -1, empty entries, rate
// 38400 or a word, addresses 0 and 128, a space, a second @, # before @, and hex.
TEST(SimModuleList, RefusesMalformedLists) {
    for (const char* bad : {"servo", "servo:", ":75", "motor:1", "servo:256", "servo:-1",
                            "servo:75,", ",servo:75", "servo:75@38400", "servo:75@fast",
                            "servo:75#0", "servo:75#128", "servo:7 5", "servo:75@19200@9600",
                            "io:1#3@9600", "servo:0x4b"})
        EXPECT_FALSE(ParseModuleList(bad)) << bad;
}

// A vexo-sim process with its standard output and error on pipes.
class Program {
public:
    // Both pipes are O_CLOEXEC so the test's ends don't leak into the child. dup2 gives the child
    // plain descriptors 1 and 2 without the flag. If a pipe fails, the constructor returns with
    // pid_ still -1, so Started() is false.
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the program path. The const_cast is only for posix_spawn's char* const[]
        // parameter. The pointers point into `args`, which outlives the call.
        std::vector<char*> argv{const_cast<char*>(VEXO_SIM_PROGRAM)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // pid_ is reset to -1 on failure, so Started() and the destructor treat it as not running.
        if (posix_spawn(&pid_, VEXO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write ends, so a read sees end-of-file once the child has exited
        // and closed its own.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        // Wait sets pid_ to -1 after reaping, so an already-reaped process is never signalled
        // again. A live one is killed and reaped here.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    // Everything up to and without the next newline, or what came before the time-out.
    std::string ReadLine(int timeoutMs = 5000) { return Read(out_, timeoutMs, true); }
    // Reads standard error until the time-out or end-of-file, without stopping at newlines.
    std::string Errors(int timeoutMs = 5000) { return Read(err_, timeoutMs, false); }
    void Signal(int sig) { kill(pid_, sig); }
    // Exit status, or -1 when it did not exit normally within the time.
    int Wait(int timeoutMs = 5000) {
        // Checks every 10 ms with WNOHANG. On a time-out pid_ is kept, so the destructor still
        // kills and reaps the process.
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }
    bool Started() const { return pid_ > 0; }

private:
    // Reads one byte per call so nothing past the newline is taken from the pipe. Polling in 50 ms
    // slices keeps the deadline checked, and end-of-file or an error ends early. The newline
    // itself is not kept.
    static std::string Read(int fd, int timeoutMs, bool toNewline) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) continue;
            char c;
            if (read(fd, &c, 1) != 1) break;
            if (toNewline && c == '\n') break;
            text.push_back(c);
        }
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

TEST(SimProgram, ServesTheLineItPrintsUntilSigterm) {
    Program sim({"--modules", "servo:75,servo:75,servo:75,step:1,io:1", "--wire-timing"});
    ASSERT_TRUE(sim.Started());
    // The first line the program prints is the path of its pty.
    std::string path = sim.ReadLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    {
        HostLine host(path);
        ASSERT_TRUE(host.IsOpen());
        for (uint8_t a = 1; a <= 5; ++a)
            ASSERT_EQ(host.Exchange(Packet(0, CmdSetAddress, {a, 0xFF}), 2).size(), 2u);
        // Address 4 is the fourth module in the list, the step module. Five set-address packets
        // plus this read make the 6 packets in the summary.
        Bytes id = host.Exchange(Packet(4, CmdReadStatus, {ItemModType}), 4);
        EXPECT_EQ(id, Reply(id.at(0), {ModTypeStep, 1}));
    }
    sim.Signal(SIGTERM);
    std::string summary = sim.ReadLine();
    EXPECT_NE(summary.find("6 packets"), std::string::npos) << summary;
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(SimProgram, FaultOptionsSpoilTheChosenReplies) {
    // drop:at=3 takes the third packet overall. error:after=4,module=2 flags the replies of the
    // module at address 2 only for packets after the fourth. The test expects one drop plus two
    // flagged replies, the 3 faults of the summary.
    Program sim({"--modules", "servo:75,io:1", "--fault", "drop:at=3", "--fault",
                 "error:after=4,module=2", "--seed", "42"});
    ASSERT_TRUE(sim.Started());
    std::string path = sim.ReadLine();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    // Standard error reports the number of rules and the seed.
    EXPECT_NE(sim.Errors(1000).find("2 fault rules, seed 42"), std::string::npos);
    {
        HostLine host(path);
        ASSERT_TRUE(host.IsOpen());
        for (uint8_t a = 1; a <= 2; ++a)  // packets 1 and 2
            ASSERT_EQ(host.Exchange(Packet(0, CmdSetAddress, {a, 0xFF}), 2).size(), 2u);
        EXPECT_TRUE(host.Silence(Packet(1, CmdNoOp)).empty());  // packet 3: dropped
        // Packet 4 is not after 4, so the I/O module's at-rest status 0x08 comes back unflagged.
        EXPECT_EQ(host.Exchange(Packet(2, CmdNoOp), 2), Reply(0x08, {}));
        for (int i = 0; i < 2; ++i) {  // packets 5 to 8
            EXPECT_EQ(host.Exchange(Packet(1, CmdNoOp), 2).size(), 2u);
            Bytes flagged = host.Exchange(Packet(2, CmdNoOp), 2);
            ASSERT_EQ(flagged.size(), 2u);
            EXPECT_EQ(flagged[0] & 0x02, 0x02);
        }
    }
    sim.Signal(SIGTERM);
    std::string summary = sim.ReadLine();
    EXPECT_NE(summary.find("3 faults"), std::string::npos) << summary;
    EXPECT_EQ(sim.Wait(), 0);
}

TEST(SimProgram, StopsOnSigint) {
    // An empty module list is accepted, and a fractional speed is accepted too.
    Program sim({"--modules", "", "--speed", "12.5"});
    ASSERT_TRUE(sim.Started());
    EXPECT_FALSE(sim.ReadLine().empty());
    sim.Signal(SIGINT);
    EXPECT_NE(sim.ReadLine().find("0 modules"), std::string::npos);
    EXPECT_EQ(sim.Wait(), 0);
}

// Every case must exit with status 2 and write a message starting "vexo-sim: " to standard error.
// The cases cover a bad list, no arguments, missing option values, an unknown option, a
// non-numeric delay, a fault without parameters, a negative seed, and speeds 0, 101, nan and 10x.
TEST(SimProgram, MalformedArgumentsExitWithStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--modules", "servo:75,motor:1"}, {}, {"--modules"}, {"--bogus"},
        {"--modules", "io:1", "--reply-delay-us", "soon"},
        {"--modules", "io:1", "--fault", "drop"}, {"--modules", "io:1", "--fault"},
        {"--modules", "io:1", "--fault", "drop:rate=1", "--seed", "-3"},
        {"--modules", "io:1", "--seed"},
        {"--modules", "io:1", "--speed", "0"},
        {"--modules", "io:1", "--speed", "101"},
        {"--modules", "io:1", "--speed", "nan"},
        {"--modules", "io:1", "--speed", "10x"},
        {"--modules", "io:1", "--speed"}};
    for (const auto& args : cases) {
        Program sim(args);
        ASSERT_TRUE(sim.Started());
        EXPECT_EQ(sim.Wait(), 2);
        EXPECT_NE(sim.Errors().find("vexo-sim: "), std::string::npos);
    }
}

}  // namespace
}  // namespace simtest
