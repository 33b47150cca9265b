// vexo-sim: a simulated module network on a new pseudo-terminal, for hosts without
// hardware. Prints the device name of the line first, serves until SIGINT or SIGTERM, then
// prints a one-line summary.
#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "fault_rule.h"
#include "vexosim.h"

namespace {

// Printed to stdout for -h or --help, and after every error message on stderr by Fail.
constexpr const char* kUsage =
    "usage: vexo-sim --modules LIST [--wire-timing] [--reply-delay-us N] [--speed N]\n"
    "                [--fault RULE]... [--seed N] [--switch SWITCH]...\n"
    "  LIST: modules in chain order, TYPE:VERSION[@RATE][#ADDR] separated by commas;\n"
    "        TYPE servo, servo90, step, io (or a type code); RATE 9600, 19200, 57600 or\n"
    "        115200 for a module left at another rate; ADDR for one left addressed.\n"
    "        Example: servo:75,servo:75,servo:75,step:1,io:1\n"
    "  --wire-timing       every byte takes 10 bit times at the line's rate\n"
    "  --reply-delay-us N  modules answer N microseconds (of module time) after a\n"
    "                      packet's last byte\n"
    "  --fault RULE        a fault on the line (repeatable): KIND[:KEY=VALUE,...]\n"
    "        KIND drop, corrupt, short, error, garbage, delay, unheard, mute;\n"
    "        KEY rate=P (0-1 or N%), at=N (packet number), after=N, count=K,\n"
    "        module=M (list position), ms=N (delay), bytes=N (short, garbage).\n"
    "        Example: --fault drop:rate=0.02 --fault mute:after=500,module=2\n"
    "  --seed N            seed of the faults' random choices (default: from the clock)\n"
    "  --switch SWITCH     a limit switch on a servo (repeatable): ADDR:INPUT:SIDE:COUNTS,\n"
    "        ADDR the servo's address (its place in the list from 1), INPUT limit1 or\n"
    "        limit2, active while the position is <= or >= COUNTS.\n"
    "        Example: --switch 1:limit1:<=:-20000 --switch 1:limit2:>=:20000\n"
    "  --speed N           modules and line run N times faster than real time (1 to\n"
    "                      100): moves, path points, bit times and reply delays all\n"
    "                      take 1/N of their real time\n";

// Writes the message and then the whole usage text to stderr and returns 2, the exit status for
// bad arguments; a pseudo-terminal that cannot be opened exits with 1 instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "vexo-sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

// Parses the arguments in one pass, and the first bad one ends the program through Fail. Then it
// builds and starts the network, prints the line's device name, blocks until SIGINT or SIGTERM,
// stops the network and prints the summary of its counters.
int main(int argc, char** argv) {
    std::string modules;
    bool haveModules = false;
    vexosim::Options options;
    std::vector<vexosim::FaultRule> faults;
    uint64_t seed = 0;
    bool haveSeed = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i past the value so the loop does not read it again as an argument. It returns
        // nullptr when the option is the last word, so "vexo-sim --seed" reaches Fail.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--modules") {
            const char* v = value();
            if (!v) return Fail("--modules needs a module list");
            modules = v;
            haveModules = true;
        } else if (arg.rfind("--modules=", 0) == 0) {
            modules = arg.substr(10);
            haveModules = true;
        } else if (arg == "--wire-timing") {
            options.wireTiming = true;
        } else if (arg == "--reply-delay-us") {
            const char* v = value();
            char* end = nullptr;
            // A missing value gives -1, so the range check fails. The end check rejects trailing
            // text: "500us" stops at 'u'.
            long us = v ? std::strtol(v, &end, 10) : -1;
            if (!v || *end != '\0' || us < 0 || us > 10000000)
                return Fail("--reply-delay-us needs a number of microseconds (0 to 10000000)");
            options.replyDelayUs = static_cast<int>(us);
        } else if (arg == "--fault") {
            const char* v = value();
            if (!v) return Fail("--fault needs a fault (KIND:KEY=VALUE,...)");
            std::string why;
            auto rule = vexosim::ParseFaultRule(v, &why);
            if (!rule) return Fail("--fault '" + std::string(v) + "': " + why);
            faults.push_back(*rule);
        } else if (arg == "--seed") {
            const char* v = value();
            char* end = nullptr;
            // errno is cleared so that ERANGE can only come from this call. A leading '-' is
            // refused by hand because strtoull accepts it and negates, turning "-1" into the
            // largest value.
            errno = 0;
            unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
            if (!v || *v == '\0' || *v == '-' || *end != '\0' || errno == ERANGE)
                return Fail("--seed needs a whole number");
            seed = n;
            haveSeed = true;
        } else if (arg == "--switch") {
            const char* v = value();
            // A missing value and an unparsable one both give nullopt, and both end in the same
            // message.
            auto sw = v ? vexosim::ParseLimitSwitch(v) : std::nullopt;
            if (!sw) return Fail("--switch needs ADDR:limit1|limit2:<=|>=:COUNTS");
            options.switches.push_back(*sw);
        } else if (arg == "--speed") {
            const char* v = value();
            char* end = nullptr;
            double speed = v ? std::strtod(v, &end) : 0;
            // The negated range test also rejects NaN, since every comparison with NaN is false.
            // end == v catches a value with no digits.
            if (!v || end == v || *end != '\0' || !(speed >= 1 && speed <= 100))
                return Fail("--speed needs a factor from 1 to 100");
            options.speed = speed;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Fail("unknown argument '" + arg + "'");
        }
    }
    if (!haveModules) return Fail("no module list (--modules)");
    auto specs = vexosim::ParseModuleList(modules);
    if (!specs) return Fail("malformed module list '" + modules + "'");

    // A reader that closed our output must not kill us before the summary.
    signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by sigwait below, on this thread only.
    sigset_t stopSignals;
    // The mask is set before the network is built and started. Threads created afterwards inherit
    // it, so the two signals stay pending for sigwait.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    vexosim::SimNetwork net(*specs, options);
    if (!faults.empty()) {
        // A seed is drawn only when faults are given. It is printed to stderr below, so a run can
        // be repeated with --seed.
        if (!haveSeed) seed = std::random_device{}();
        net.SeedFaults(seed);
        for (const vexosim::FaultRule& rule : faults) net.AddFaultRule(rule);
    }
    if (!net.Start()) {
        std::fprintf(stderr, "vexo-sim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    // The device name is the first line on stdout. It is flushed at once because stdout to a pipe
    // is fully buffered, and a reader would otherwise not see it until exit.
    std::printf("%s\n", net.SlavePath().c_str());
    std::fflush(stdout);
    if (!faults.empty())
        std::fprintf(stderr, "vexo-sim: %zu fault rule%s, seed %llu\n", faults.size(),
                     faults.size() == 1 ? "" : "s", static_cast<unsigned long long>(seed));
    // The clock starts after Start succeeds, so the printed seconds cover serving time only. This
    // is real time: with --speed 10, two real seconds still print 2.0.
    auto began = std::chrono::steady_clock::now();

    int sig = 0;
    // sigwait returns nonzero on error, and the empty loop then waits again, so only SIGINT or
    // SIGTERM leads on.
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    net.Stop();

    // The counters are read after Stop, so the summary shows the network's final numbers;
    // "dropped" is the badPackets count.
    vexosim::Counters c = net.counters();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("vexo-sim: %zu modules, %.1f s, %llu packets (%llu dropped), %llu bytes in, "
                "%llu bytes out, %llu replies, %llu path underruns, %llu faults\n",
                net.ModuleCount(), seconds, static_cast<unsigned long long>(c.packets),
                static_cast<unsigned long long>(c.badPackets),
                static_cast<unsigned long long>(c.bytesIn),
                static_cast<unsigned long long>(c.bytesOut),
                static_cast<unsigned long long>(c.replies),
                static_cast<unsigned long long>(c.underruns),
                static_cast<unsigned long long>(c.faults));
    std::fflush(stdout);
    return 0;
}
