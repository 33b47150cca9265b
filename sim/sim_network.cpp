// The simulated network: the chain of modules on one pty, served by one thread.
//
// The thread sleeps in ppoll() on the master and a wake-up descriptor, with a time-out up
// to the next thing that is due: a byte arriving (with wire timing), a byte of an answer
// leaving, or the next look at moving modules. Each byte the host writes is tagged with the
// host's transmit rate at the moment it is read. The framer cuts packets from the stream;
// each packet goes to the modules that hear its address at its rate: a module address, the
// first unaddressed module of the chain for address 0, the members of a group, or every
// module for 0xFF. The module at the address, or a group's leader, answers; its answer
// passes through its faults and leaves after the reply delay, byte by byte at its rate with
// wire timing. The whole network lives in module time, which runs from the network's
// creation `speed` times faster than the wall clock: the modules' base ticks, and the line
// with them (bit times, the reply delay, a delayed reply, the gap that drops a partial
// frame), so that a host sees the same world at any speed, only sooner. Module time is
// brought up to the moment a packet's last byte arrives before the packet is acted upon.
// Only the wake-ups of the thread are wall-clock waits. Every time the network reports
// (packet records, executed points) is module time.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fault_rule.h"
#include "sim_io.h"
#include "sim_line.h"
#include "sim_module.h"
#include "sim_servo.h"
#include "sim_step.h"
#include "sim_wire.h"
#include "vexosim.h"

namespace vexosim {
namespace {

constexpr size_t kPacketsKept = 200000;
constexpr size_t kFaultEventsKept = 100000;
// The faults a rule may put on a reply, in the order they are tried; one at most strikes.
constexpr Fault kReplyFaults[] = {Fault::Drop, Fault::Garbage, Fault::StatusError,
                                  Fault::CorruptChecksum, Fault::Truncate, Fault::Delay};
// How often, in wall-clock time, the thread looks at modules that move, so that their state
// seen from outside stays fresh; each look catches up on every tick since the last.
constexpr auto kMotionLook = std::chrono::milliseconds(4);
// The range of the speed factor; a value outside it is clamped (NaN counts as 1).
constexpr double kMinSpeed = 1.0, kMaxSpeed = 100.0;

struct OutByte {
    Clock::time_point due;
    uint8_t value;
    int32_t baud;  // the rate the module sends it at
};

}  // namespace

struct SimNetwork::Impl {
    Impl(std::vector<ModuleSpec> specs, Options opts)
        : options(opts), speed(ClampSpeed(opts.speed)), origin(Clock::now()) {
        options.speed = speed;
        modules.reserve(specs.size());
        for (const ModuleSpec& module : specs) modules.emplace_back(module);
        for (const LimitSwitch& sw : options.switches)
            if (ServoModel* servo = ModelOf<ServoModel>(sw.module))
                servo->SetSwitch(sw.input, sw.below, sw.counts);
    }

    void Run();
    void ReadLine(Clock::time_point now);
    void Advance(Clock::time_point now);
    void ProcessInput(Clock::time_point now);
    void Dispatch(const Frame& frame);
    void Schedule(const SimModule& module, OutgoingAnswer answer, Clock::time_point after);
    void FlushOutput(Clock::time_point now);
    bool Strike(SimModule& module, size_t index, Fault fault, uint64_t packet);
    bool NextWake(Clock::time_point now, Clock::time_point& wake) const;
    // Brings module time up to now while the network runs; a stopped network stands still.
    void Catch() {
        if (running) Advance(ModuleNow());
    }
    // Module time now: as far past the origin as the wall clock is, times the speed.
    Clock::time_point ModuleNow() const {
        std::chrono::duration<double, Clock::period> wall = Clock::now() - origin;
        return origin + std::chrono::duration_cast<Clock::duration>(wall * speed);
    }
    // The wall-clock time that a stretch of module time takes, rounded up.
    Clock::duration WallTime(Clock::duration module) const {
        return std::chrono::ceil<Clock::duration>(
            std::chrono::duration<double, Clock::period>(module) / speed);
    }
    // Module time point t in seconds since the network was created.
    double Seconds(Clock::time_point t) const {
        return std::chrono::duration<double>(t - origin).count();
    }
    static double ClampSpeed(double s) {
        if (!(s >= kMinSpeed)) return kMinSpeed;  // NaN too
        return std::min(s, kMaxSpeed);
    }
    template <typename Model>
    Model* ModelOf(size_t module) {
        if (module >= modules.size()) return nullptr;
        return dynamic_cast<Model*>(&modules[module].Model());
    }

    Options options;
    double speed;  // module time per wall-clock time
    Clock::time_point origin;  // the wall clock at creation; module time starts there too
    std::vector<SimModule> modules;

    mutable std::mutex mutex;
    mutable std::condition_variable packetArrived;

    // The line and the thread serving it.
    PtyMaster line;
    std::string slavePath;
    int wakeFd = -1;
    std::thread thread;
    bool running = false;
    bool stopping = false;

    // Bytes in flight, due at module times: from the host, waiting for their last bit; to
    // the host, in due order.
    std::deque<LineByte> input;
    std::deque<OutByte> output;
    Clock::time_point inputLineFree{}, outputLineFree{};
    Framer framer;

    // The record.
    std::deque<PacketRecord> packets;
    Counters counts;
    uint32_t noise = 0x2545F491u;
    FaultPlan plan;
    std::deque<FaultEvent> faultLog;
};

void SimNetwork::Impl::Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        Clock::time_point now = ModuleNow();
        ProcessInput(now);
        Advance(now);
        FlushOutput(now);

        Clock::time_point wake;
        bool timed = NextWake(now, wake);
        timespec ts{};
        if (timed) {
            auto wait = WallTime(std::max(wake - now, Clock::duration::zero()));
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        pollfd fds[2] = {{line.Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        lock.unlock();
        int ready = ppoll(fds, 2, timed ? &ts : nullptr, nullptr);
        if (ready > 0 && !(fds[0].revents & POLLIN) && (fds[0].revents & (POLLHUP | POLLERR)))
            usleep(1000);  // a line without a peer: wait rather than spin
        lock.lock();
        if (ready <= 0) continue;
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!read(wakeFd, &n, sizeof n);
        }
        if (fds[0].revents & POLLIN) ReadLine(ModuleNow());
    }
}

void SimNetwork::Impl::ReadLine(Clock::time_point now) {
    int32_t transmit = 0, receive = 0;
    line.HostRates(transmit, receive);
    uint8_t buf[4096];
    while (size_t n = line.Read(buf, sizeof buf)) {
        counts.bytesIn += n;
        for (size_t i = 0; i < n; ++i) {
            Clock::time_point due = now;
            if (options.wireTiming) {
                due = std::max(now, inputLineFree) + ByteTime(transmit);
                inputLineFree = due;
            }
            input.push_back({buf[i], transmit, due});
        }
    }
}

void SimNetwork::Impl::Advance(Clock::time_point now) {
    if (now <= origin) return;
    auto tick = static_cast<uint64_t>((now - origin) / kBaseTick);
    for (SimModule& m : modules) m.SetTick(tick);
}

void SimNetwork::Impl::ProcessInput(Clock::time_point now) {
    std::vector<Frame> frames;
    while (!input.empty() && input.front().due <= now) {
        // A packet acts at the tick its last byte arrives in, however late the thread woke.
        Advance(input.front().due);
        framer.Feed(input.front(), frames);
        input.pop_front();
        for (const Frame& f : frames) Dispatch(f);
        frames.clear();
    }
}

void SimNetwork::Impl::Dispatch(const Frame& frame) {
    packets.push_back({Seconds(frame.due), frame.baud, frame.bytes});
    if (packets.size() > kPacketsKept) packets.pop_front();
    ++counts.packets;
    packetArrived.notify_all();
    if (frame.baud == 0) return;  // bytes at more than one rate: nobody understands them

    // Only the first unaddressed module of the chain listens at address 0: the chain's
    // enable line keeps the ones behind it deaf until it has an address.
    size_t firstUnaddressed = modules.size();
    for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i].address == 0) {
            firstUnaddressed = i;
            break;
        }
    for (size_t i = 0; i < modules.size(); ++i) {
        SimModule& m = modules[i];
        if (!m.Hears(frame.address, i == firstUnaddressed)) continue;
        if (m.baud != frame.baud) continue;  // at another rate the packet is noise to it
        Strike(m, i, Fault::Mute, counts.packets);
        if (m.faults.Take(Fault::Mute)) continue;
        bool answers = m.Answers(frame.address);
        std::optional<OutgoingAnswer> answer = m.Act(frame);
        if (!answer || !answers) continue;
        for (Fault f : kReplyFaults)
            if (Strike(m, i, f, counts.packets)) break;
        answer = ApplyReplyFaults(m.faults, std::move(*answer), noise);
        if (answer) Schedule(m, std::move(*answer), frame.due);
    }
}

// Arms a fault on the module for this packet when a rule strikes it, counting and logging
// the strike.
bool SimNetwork::Impl::Strike(SimModule& module, size_t index, Fault fault, uint64_t packet) {
    int param = 0;
    if (plan.Empty() || !plan.Strikes(fault, packet, index, &param)) return false;
    module.faults.Arm(fault, param);
    ++counts.faults;
    faultLog.push_back({packet, index, fault, param});
    if (faultLog.size() > kFaultEventsKept) faultLog.pop_front();
    return true;
}

void SimNetwork::Impl::Schedule(const SimModule& module, OutgoingAnswer answer,
                                Clock::time_point after) {
    ++counts.replies;
    Clock::time_point start =
        after + std::chrono::microseconds(options.replyDelayUs) + answer.extraDelay;
    Clock::duration byteTime = Clock::duration::zero();
    if (options.wireTiming) {
        start = std::max(start, outputLineFree);
        byteTime = ByteTime(module.baud);
    }
    Clock::time_point due = start;
    auto at = std::upper_bound(output.begin(), output.end(), start,
                               [](Clock::time_point t, const OutByte& b) { return t < b.due; });
    size_t pos = static_cast<size_t>(at - output.begin());
    for (uint8_t b : answer.bytes) {
        due += byteTime;
        output.insert(output.begin() + static_cast<std::ptrdiff_t>(pos++),
                      OutByte{due, b, module.baud});
    }
    if (options.wireTiming) outputLineFree = due;
}

void SimNetwork::Impl::FlushOutput(Clock::time_point now) {
    if (output.empty() || output.front().due > now) return;
    int32_t transmit = 0, receive = 0;
    line.HostRates(transmit, receive);
    uint8_t buf[512];
    while (!output.empty() && output.front().due <= now) {
        size_t n = 0, taken = 0;
        while (taken < sizeof buf && !output.empty() && output.front().due <= now) {
            // A host listening at another rate would read noise: the byte is lost.
            if (output.front().baud == receive) buf[n++] = output.front().value;
            ++taken;
            output.pop_front();
        }
        size_t written = line.Write(buf, n);
        counts.bytesOut += written;
        counts.bytesLost += taken - written;
    }
}

bool SimNetwork::Impl::NextWake(Clock::time_point now, Clock::time_point& wake) const {
    bool timed = false;
    auto consider = [&](Clock::time_point t) {
        if (!timed || t < wake) wake = t;
        timed = true;
    };
    if (!input.empty()) consider(input.front().due);
    if (!output.empty()) consider(output.front().due);
    for (const SimModule& m : modules)
        if (m.Active()) {
            consider(now + std::chrono::duration_cast<Clock::duration>(kMotionLook * speed));
            break;
        }
    return timed;
}

SimNetwork::SimNetwork(std::vector<ModuleSpec> modules, Options options)
    : impl_(std::make_unique<Impl>(std::move(modules), options)) {}

SimNetwork::~SimNetwork() { Stop(); }

bool SimNetwork::Start() {
    std::lock_guard lock(impl_->mutex);
    Impl& s = *impl_;
    if (s.running) return false;
    if (!s.line.Open()) return false;
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) {
        s.line.Close();
        return false;
    }
    s.slavePath = s.line.SlavePath();
    s.input.clear();
    s.output.clear();
    s.framer = Framer{};
    s.inputLineFree = s.outputLineFree = Clock::time_point{};
    s.stopping = false;
    // The thread must not take the signals that a program waits for on its own thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        s.thread = std::thread([&s] { s.Run(); });
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(s.wakeFd);
        s.wakeFd = -1;
        s.line.Close();
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    s.running = true;
    return true;
}

void SimNetwork::Stop() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) return;
        s.stopping = true;
        uint64_t one = 1;
        (void)!write(s.wakeFd, &one, sizeof one);
    }
    s.thread.join();
    std::lock_guard lock(s.mutex);
    s.line.Close();
    close(s.wakeFd);
    s.wakeFd = -1;
    s.running = false;
}

const std::string& SimNetwork::SlavePath() const { return impl_->slavePath; }

void SimNetwork::InjectFault(size_t module, Fault fault, int count, int param) {
    std::lock_guard lock(impl_->mutex);
    if (module < impl_->modules.size()) impl_->modules[module].faults.Set(fault, count, param);
}

void SimNetwork::ClearFaults(size_t module) {
    std::lock_guard lock(impl_->mutex);
    if (module < impl_->modules.size()) impl_->modules[module].faults.Clear();
}

void SimNetwork::AddFaultRule(const FaultRule& rule) {
    std::lock_guard lock(impl_->mutex);
    impl_->plan.Add(rule);
}

void SimNetwork::ClearFaultRules() {
    std::lock_guard lock(impl_->mutex);
    impl_->plan.Clear();
}

void SimNetwork::SeedFaults(uint64_t seed) {
    std::lock_guard lock(impl_->mutex);
    impl_->plan.Seed(seed);
}

std::vector<FaultEvent> SimNetwork::FaultLog() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->faultLog.begin(), impl_->faultLog.end()};
}

std::vector<PacketRecord> SimNetwork::Packets() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->packets.begin(), impl_->packets.end()};
}

void SimNetwork::ClearPackets() {
    std::lock_guard lock(impl_->mutex);
    impl_->packets.clear();
}

bool SimNetwork::WaitForPackets(size_t n, int timeoutMs) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->packetArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                         [&] { return impl_->packets.size() >= n; });
}

ModuleState SimNetwork::Module(size_t module) const {
    std::lock_guard lock(impl_->mutex);
    impl_->Catch();
    if (module >= impl_->modules.size()) return {};
    return impl_->modules[module].Snapshot();
}

std::vector<int32_t> SimNetwork::ExecutedPositions(size_t module) const {
    std::lock_guard lock(impl_->mutex);
    impl_->Catch();
    ServoModel* servo = impl_->ModelOf<ServoModel>(module);
    return servo ? servo->ExecutedPositions() : std::vector<int32_t>{};
}

std::vector<ExecutedPoint> SimNetwork::ExecutedPoints(size_t module) const {
    std::lock_guard lock(impl_->mutex);
    impl_->Catch();
    ServoModel* servo = impl_->ModelOf<ServoModel>(module);
    return servo ? servo->ExecutedPoints() : std::vector<ExecutedPoint>{};
}

double SimNetwork::Speed() const { return impl_->speed; }

Counters SimNetwork::counters() const {
    std::lock_guard lock(impl_->mutex);
    Counters c = impl_->counts;
    c.badPackets = impl_->framer.Dropped();
    c.underruns = 0;
    for (size_t i = 0; i < impl_->modules.size(); ++i)
        if (ServoModel* servo = impl_->ModelOf<ServoModel>(i)) c.underruns += servo->Underruns();
    return c;
}

size_t SimNetwork::ModuleCount() const { return impl_->modules.size(); }

void SimNetwork::SetServoPosition(size_t module, int32_t pos) {
    std::lock_guard lock(impl_->mutex);
    impl_->Catch();
    if (ServoModel* servo = impl_->ModelOf<ServoModel>(module)) servo->SetPosition(pos);
}

void SimNetwork::SetServoPositionError(size_t module, int16_t error) {
    std::lock_guard lock(impl_->mutex);
    impl_->Catch();
    if (ServoModel* servo = impl_->ModelOf<ServoModel>(module)) servo->SetPositionError(error);
}

void SimNetwork::SetServoInputs(size_t module, uint16_t ad, std::array<uint8_t, 3> inports) {
    std::lock_guard lock(impl_->mutex);
    if (ServoModel* servo = impl_->ModelOf<ServoModel>(module)) servo->SetInputs(ad, inports);
}

void SimNetwork::SetStepInputs(size_t module, uint8_t ad, uint8_t inByte) {
    std::lock_guard lock(impl_->mutex);
    if (StepModel* step = impl_->ModelOf<StepModel>(module)) step->SetInputs(ad, inByte);
}

void SimNetwork::SetIoInputs(size_t module, uint16_t inputs, std::array<uint8_t, 3> adc) {
    std::lock_guard lock(impl_->mutex);
    if (IoModel* io = impl_->ModelOf<IoModel>(module)) io->SetInputs(inputs, adc);
}

}  // namespace vexosim
