// vexo demo: the whole system at work on a simulated network. Starts three servo drives,
// a stepper drive and an I/O module, brings the network up, moves each kind of module and
// reads it back, then runs the bundled example part through the look-ahead path generator,
// set up by the bundled machine file (or one given), and draws the planned and the executed
// path.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/bring_up.h"
#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/demo_part.h"
#include "cli/interrupt.h"
#include "cli/module_info.h"
#include "cli/motion_options.h"
#include "cli/run_output.h"
#include "report/progress.h"
#include "stream/look_feed.h"
#include "report/svg_plot.h"
#include "report/trace.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Options of the demo subcommand, filled by the command line in AddDemoCommand and read by
// RunDemo; an empty plot or trace name means that file is not written.
struct DemoOptions {
    std::string machine;  // empty: the bundled one
    std::string plot;
    std::string trace;
    // Rate that VexoInit is asked to run the network at once the modules are found; the command
    // line checks it with NetworkRateValidator.
    int32_t baud = 115200;
    // Passed to the simulator as its speed; the command line keeps it within 1 to 100.
    double simSpeed = 1.0;
};

// The network: addresses as the start-up hands them out in chain order.
constexpr uint8_t kServos[] = {1, 2, 3};
// The stepper and the I/O module follow the three servos in chain order, matching the order of the
// module specs built in RunDemo.
constexpr uint8_t kStepper = 4;
constexpr uint8_t kIo = 5;
// Version given to each simulated servo spec and printed in the start-up line.
constexpr uint8_t kServoVersion = 75;

// Servo trajectory: mode bits position, velocity, acceleration, servo on, start now;
// velocity and acceleration in counts per servo tick (and tick squared), 16.16 fixed point.
constexpr uint8_t kServoMoveNow = 0x97;
// 8 << 16 = 524288, which is 8 counts per tick in 16.16 fixed point.
constexpr int32_t kServoVel = 8 << 16;
// 1 << 12 = 4096, which is 4096/65536 = 1/16 count per tick squared.
constexpr int32_t kServoAcc = 1 << 12;
// Stepper: profiled move with position, speed and acceleration bytes; control mode 11
// selects step-rate range 0, where a speed unit is 25 steps/s.
constexpr uint8_t kStepMove = 0x07;
// Passed to StepSetParam as the first setting after the address.
constexpr uint8_t kStepCtrlMode = 11;
// With 25 steps/s per unit, 100 gives the 2500 steps/s printed by ExerciseStepper.
constexpr uint8_t kStepSpeed = 100;
constexpr uint8_t kStepAcc = 40;
// The demo part's set-up: the machine file's settings, as 'vexo run --machine' takes them.
bool DemoMotion(const std::string& machine, MotionConfig& motion, std::string& reason) {
    // An empty name parses the bundled machine text under kDemoMachineName; any other name is read
    // from disk.
    MachineFile file;
    const bool read = machine.empty() ? ParseMachineFile(kDemoMachineName, kDemoMachine, file, reason)
                                      : ReadMachineFile(machine, file, reason);
    MotionOptions m;
    m.file = kDemoPartName;
    // The callback given to ApplyMachineFile answers false for every name it is asked about. The
    // && chain stops at the first failure, so reason holds that step's message and the later steps
    // are not run.
    return read && ApplyMachineFile(file, [](const char*) { return false; }, m, reason) &&
           MakeMotionConfig(m, motion, reason);
}

// "servos X 1, Y 2, Z 3 at 100 counts/mm, 60 points/s, spindle on output 0 of I/O module 5".
std::string SetUpText(const MotionConfig& motion) {
    // Axes with address 0 are left out of both lists.
    std::string axes, scales;
    bool alike = true;
    for (size_t i = 0; i < 3; ++i) {
        if (motion.run.axes[i] == 0) continue;
        axes += (axes.empty() ? "" : ", ") + std::string(1, "XYZ"[i]) + " " +
                std::to_string(motion.run.axes[i]);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%g", scales.empty() ? "" : ", ", motion.run.scales[i]);
        alike = alike && motion.run.scales[i] == motion.run.scales[0];
        scales += buf;
    }
    // When every scale is equal, only the first is kept. For example, "100, 100, 100" becomes
    // "100". With a single axis, find returns npos and the whole string is kept.
    if (alike) scales = scales.substr(0, scales.find(','));
    std::string text = "servos " + axes + " at " + scales + " counts/mm, " +
                       std::to_string(motion.run.rate) + " points/s";
    if (const auto& s = motion.outputs.spindle)
        text += ", spindle on output " + std::to_string(s->bit) + " of I/O module " +
                std::to_string(s->addr);
    return text;
}

// Polls until done() or the time is up; false on time-out or interrupt.
bool WaitFor(const std::function<bool()>& done, double seconds) {
    // The seconds are converted to the steady clock's own duration type so that they can be added
    // to now().
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    for (;;) {
        if (done()) return true;
        // done() is tested before the deadline, so a condition met on the last poll still counts.
        // Ctrl-C is noticed within one 20 ms poll.
        if (Clock::now() > deadline || Interrupts() > 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Elapsed seconds since t, as a double, for the timing in the printed lines.
double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each servo out to a position and back, all three at once.
bool ExerciseServos() {
    // Each servo's status items and gains are set before any trajectory is loaded.
    for (uint8_t a : kServos) {
        VexoDefineStatus(a, ServoItemPos | ServoItemAux);
        ServoSetGain(a, 100, 1000, 0, 0, 255, 0, 4000, 1, 0);
    }
    // Leg 1 sends the servos out and leg 0 brings them back to 0. The target leg * 2000 * address
    // gives 2000, 4000 and 6000 counts for servos 1, 2 and 3, which is what the printf shows.
    for (int32_t leg : {1, 0}) {
        const auto t0 = Clock::now();
        // All three trajectories are loaded before the wait, so the servos move together.
        for (uint8_t a : kServos) ServoLoadTraj(a, kServoMoveNow, leg * 2000 * a, kServoVel, kServoAcc, 0);
        const bool arrived = WaitFor(
            [&] {
                for (uint8_t a : kServos)
                    if (VexoNoOp(a) == 0 || ServoGetPos(a) != leg * 2000 * a) return false;
                return true;
            },
            5.0);
        std::printf("  servos 1-3: trajectory to %d, %d, %d counts: %s in %.2f s\n",
                    leg * 2000, leg * 4000, leg * 6000,
                    arrived ? "arrived" : "did NOT arrive", Since(t0));
        // On the first failed leg the return leg is skipped.
        if (!arrived) return false;
    }
    return true;
}

// Sets the stepper's parameters and status items, then moves it to 1600 steps and back to 0,
// requiring the exact position within 5 s for each move.
bool ExerciseStepper() {
    StepSetParam(kStepper, kStepCtrlMode, 1, 100, 30, 0, 255);
    VexoDefineStatus(kStepper, StepItemPos);
    for (int32_t target : {1600, 0}) {
        const auto t0 = Clock::now();
        StepLoadTraj(kStepper, kStepMove, target, kStepSpeed, kStepAcc, 0);
        const bool arrived = WaitFor(
            [&] { return VexoNoOp(kStepper) != 0 && StepGetPos(kStepper) == target; }, 5.0);
        std::printf("  stepper 4: move to %d steps at %d steps/s: %s in %.2f s\n", target,
                    kStepSpeed * 25, arrived ? "arrived" : "did NOT arrive", Since(t0));
        if (!arrived) return false;
    }
    return true;
}

// Drives four output pins and reads each pattern back on the module's inputs.
bool ExerciseIo() {
    // Bits 0-3 become outputs. The patterns light each bit alone, then all four, then none, which
    // leaves the outputs off at the end.
    for (int bit = 0; bit < 4; ++bit) IoBitDirOut(kIo, bit);
    bool ok = true;
    std::string shown;
    for (uint16_t pattern : {0x1, 0x2, 0x4, 0x8, 0xF, 0x0}) {
        IoSetOutputs(kIo, pattern);
        uint16_t back = 0;
        // If the status read fails, back stays 0 and the check fails, but the pattern is still
        // shown.
        if (VexoReadStatus(kIo, IoItemInBits) != 0)
            for (int bit = 0; bit < 4; ++bit) back = static_cast<uint16_t>(back | IoInBitVal(kIo, bit) << bit);
        else
            ok = false;
        if (back != pattern) ok = false;
        char buf[32];
        // Each pair appears as, for example, " F->F".
        std::snprintf(buf, sizeof buf, " %X->%X", pattern, back);
        shown += buf;
    }
    std::printf("  I/O module 5: outputs -> inputs read back:%s: %s\n", shown.c_str(),
                ok ? "all match" : "MISMATCH");
    return ok;
}

int RunDemo(const DemoOptions& o) {
    MotionConfig motion;
    std::string reason;
    // The machine settings are checked before the simulator starts, so a bad machine file fails
    // with a usage exit and there is nothing to stop.
    if (!DemoMotion(o.machine, motion, reason)) return Fail(kExitUsage, reason);
    // Spec order sets the chain order: servos at 1-3, the stepper at 4 and the I/O module at 5.
    const std::vector<vexosim::ModuleSpec> specs = {
        {ModTypeServo, kServoVersion}, {ModTypeServo, kServoVersion}, {ModTypeServo, kServoVersion},
        {ModTypeStep, 1}, {ModTypeIo, 1}};
    vexosim::Options simOptions;
    simOptions.speed = o.simSpeed;
    vexosim::SimNetwork sim(specs, simOptions);
    if (!sim.Start()) return Fail(kExitFailed, "cannot start the simulated network");
    CountInterrupts();
    std::printf("Simulated network on %s: three servo drives (version %u), a stepper drive and "
                "an I/O module.\n", sim.SlavePath().c_str(), kServoVersion);
    std::fflush(stdout);

    int found = 0;
    const auto t0 = Clock::now();
    // VexoInit returns the number of modules it found. It runs under the elapsed-time display on
    // stderr.
    RunWithElapsedTime([&] { found = VexoInit(sim.SlavePath().c_str(), o.baud); },
                       "starting the network", stderr, IsTerminal(stderr));
    // Any count other than the five specs stops the simulator and fails.
    if (found != static_cast<int>(specs.size())) {
        sim.Stop();
        return Fail(kExitFailed, "the start-up found " + std::to_string(found) + " of " +
                                     std::to_string(specs.size()) + " modules");
    }
    std::printf("\nStarted the network in %.1f s; %d modules, now at %d baud:\n", Since(t0), found,
                o.baud);
    std::fputs(FormatModuleTable(ReadModuleTable(found)).c_str(), stdout);

    std::printf("\nExercising each kind of module:\n");
    // The && chain skips later exercises after a failure, but the three status dumps below are
    // printed either way.
    bool ok = ExerciseServos();
    ok = ok && ExerciseStepper();
    ok = ok && ExerciseIo();
    for (uint8_t a : {kServos[0], kStepper, kIo}) {
        // Reads every status item for the module's type and version before DescribeStatus formats
        // them.
        VexoReadStatus(a, AllStatusItems(VexoGetModType(a), VexoGetModVer(a)));
        std::printf("\nStatus of module %u (%s):\n", a, ModuleTypeName(VexoGetModType(a)).c_str());
        std::fputs(FormatStatus(DescribeStatus(a)).c_str(), stdout);
    }
    std::fflush(stdout);
    if (!ok) {
        VexoShutdown();
        sim.Stop();
        // Ctrl-C is reported as an interrupt rather than as a failure.
        return Fail(Interrupts() > 0 ? kExitInterrupted : kExitFailed,
                    "a module did not do what it was asked");
    }

    const GcodeResult parsed = ParseGcode(kDemoPart);
    if (!parsed.errors.empty()) {
        VexoShutdown();
        sim.Stop();
        return ReportRefusal(kDemoPartName, parsed.errors);
    }
    // From here on only plan.program is used; the parsed program is not used again.
    const ActionPlan plan = PlanActions(parsed.program, motion.outputs, motion.pauses);
    const Program& program = plan.program;
    // The generator is set up and given its speeds before PreparePath runs.
    SetUpGenerator(motion.run, ChordTolerance(motion.prepare));
    UseGeneratorSpeeds(motion.prepare);
    const Prepared prepared = PreparePath(program, motion.prepare);
    if (prepared.error) {
        VexoShutdown();
        sim.Stop();
        return ReportRefusal(kDemoPartName, {*prepared.error});
    }
    // length sums the program's moves and stops counts the prepared elements marked stopBefore;
    // both are only printed.
    double length = 0.0;
    for (const Move& m : program.moves) length += MoveLength(m);
    size_t stops = 0;
    for (const PathSegment& e : prepared.elements) stops += e.stopBefore ? 1 : 0;
    std::printf("\nRunning the example part %s: %zu elements, %.1f mm, %zu stops, on %s (%s).\n",
                kDemoPartName, prepared.elements.size(), length, stops, SetUpText(motion).c_str(),
                o.machine.empty() ? kDemoMachineName : o.machine.c_str());
    std::fflush(stdout);
    // BringUpAxes returns an exit code only when bring-up fails.
    if (auto exit = BringUpAxes(motion)) {
        VexoShutdown();
        sim.Stop();
        return *exit;
    }
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    ConsoleObserver observer(stdout, progress);
    const CoreResult result = RunFromConsole(program, prepared, motion, sim.Speed(), false, observer);
    progress.Finish("");
    // The run's exit code is kept while the trace and plot are still written. A failed write
    // returns kExitFailed in its place.
    const int code = ReportRun(result, kDemoPartName);

    // The executed path is taken from the simulator for the three axes and used by both the trace
    // and the plot.
    const std::array<TraceAxis, 3> axes = SimulatedAxes(sim, result, motion.run);
    if (!o.trace.empty()) {
        std::string error;
        if (!WriteTraceCsv(o.trace, TraceRows(axes, prepared.elements), error))
            return Fail(kExitFailed, error);
        std::printf("Trace of the path points written to %s.\n", o.trace.c_str());
    }
    if (!o.plot.empty()) {
        std::string error;
        if (!WriteMotionPlot(o.plot, std::string("vexo demo: ") + kDemoPartName, program,
                             prepared, motion.prepare, motion.run.accel,
                             "executed by the simulated servos",
                             TraceRows(axes, prepared.elements), error,
                             MachineFrameOf(motion.gcode.coords)))
            return Fail(kExitFailed, error);
        std::printf("Plot of the planned and the executed path written to %s.\n", o.plot.c_str());
    }
    // VexoShutdown is called only after a completed run, while the simulator is always stopped.
    if (result.status == CoreStatus::Completed) VexoShutdown();
    sim.Stop();
    // The closing message is printed only when ReportRun returned kExitOk.
    if (code == kExitOk) std::printf("Demo complete: every axis ended at the path's end point.\n");
    return code;
}

}  // namespace

void AddDemoCommand(CLI::App& app, Subcommand& action) {
    // The options live in a shared_ptr captured by the callback and by the action, so they outlive
    // the parse that fills them.
    auto o = std::make_shared<DemoOptions>();
    CLI::App* cmd = app.add_subcommand(
        "demo", "Bring up a simulated network, exercise every module type and run an example "
                "part through the look-ahead path generator");
    cmd->add_option("--machine", o->machine,
                    std::string("Machine file that sets up the example part's run (default: the "
                                "bundled ") + kDemoMachineName + ")");
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path and the path the servos executed");
    cmd->add_option("--baud", o->baud, "Network rate to switch to (default 115200)")
        ->check(NetworkRateValidator());
    cmd->add_option("--trace", o->trace,
                    "Write a CSV of the path points the servos took "
                    "(time_s,line,system,x_work_mm,y_work_mm,z_work_mm)");
    cmd->add_option("--sim-speed", o->simSpeed,
                    "Run the simulated modules this many times faster than real time, 1 to 100 "
                    "(default 1)")
        ->check(CLI::Range(1.0, 100.0));
    // The callback runs only when the demo subcommand is given. It stores a closure in action, and
    // RunDemo runs later, when the caller invokes that closure.
    cmd->callback([o, &action] { action = [o] { return RunDemo(*o); }; });
}

}  // namespace vexo::tool
