// The run's side of the I/O module's words, on a simulated network: outputs and PWM channels
// switched on the bits the machine names, and waits for an input that the module raises in
// time, raises too late, or never changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim/vexosim.h"
#include "stream/io_words.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

using namespace std::chrono_literals;

// A servo (address 1) and an I/O module (address 2): output P0 is its bit 3, P1 bit 4; input
// P0 is its bit 2; PWM E0 its first channel, E1 its second.
class IoWords : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(
            std::vector<vexosim::ModuleSpec>{{ModTypeServo, 75}, {ModTypeIo, 1}});
        ASSERT_TRUE(sim_->Start());
        ASSERT_EQ(VexoInit(sim_->SlavePath().c_str(), 115200), 2);
        IoBitDirOut(2, 3);
        IoBitDirOut(2, 4);
        ports_.outputs = {OutputBit{2, 3}, OutputBit{2, 4}};
        ports_.inputs = {OutputBit{2, 2}};
        ports_.pwm = {OutputBit{2, 1}, OutputBit{2, 2}};
    }
    void TearDown() override {
        if (raiser_.joinable()) raiser_.join();
        VexoShutdown();
        sim_->Stop();
    }
    // Raises input bit 2 of the module after `after`.
    void RaiseLater(std::chrono::milliseconds after) {
        raiser_ = std::thread([this, after] {
            std::this_thread::sleep_for(after);
            sim_->SetIoInputs(1, 1u << 2, {});
        });
    }
    static IoWord Wait(IoWord::Wait how, double timeout) {
        IoWord w;
        w.kind = IoWord::Kind::WaitInput;
        w.line = 7;
        w.wait = how;
        w.timeout = timeout;
        return w;
    }

    std::unique_ptr<vexosim::SimNetwork> sim_;
    IoPorts ports_;
    std::thread raiser_;
};

TEST_F(IoWords, OutputsAndPwmChannelsAreSwitchedOnTheBitsNamed) {
    IoWord on;
    on.port = 1;
    on.on = true;
    const IoWordResult r = DoIoWord(on, ports_, SystemClock());
    EXPECT_TRUE(r.ok) << r.words;
    EXPECT_EQ(r.words, "output 1 on");
    EXPECT_EQ(sim_->Module(1).io.outBits & (1u << 4), 1u << 4);
    EXPECT_EQ(sim_->Module(1).io.outBits & (1u << 3), 0u);
    on.on = false;
    EXPECT_TRUE(DoIoWord(on, ports_, SystemClock()).ok);
    EXPECT_EQ(sim_->Module(1).io.outBits & (1u << 4), 0u);

    IoWord pwm;
    pwm.kind = IoWord::Kind::Analog;
    pwm.port = 1;
    pwm.percent = 50;
    ASSERT_TRUE(DoIoWord(pwm, ports_, SystemClock()).ok);
    pwm.port = 0;
    pwm.percent = 100;
    ASSERT_TRUE(DoIoWord(pwm, ports_, SystemClock()).ok);
    EXPECT_EQ(sim_->Module(1).io.pwm1, 255);
    EXPECT_EQ(sim_->Module(1).io.pwm2, 128);  // kept when the first channel was set

    IoWord unwired = on;
    unwired.port = 5;
    unwired.line = 12;
    const IoWordResult bad = DoIoWord(unwired, ports_, SystemClock());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.words, "line 12: output 5 off: the machine names no output 5");
}

TEST_F(IoWords, AWaitEndsWhenTheModuleRaisesTheInput) {
    RaiseLater(150ms);
    const auto t0 = std::chrono::steady_clock::now();
    const IoWordResult r = DoIoWord(Wait(IoWord::Wait::High, 5.0), ports_, SystemClock());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(r.ok) << r.words;
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 4.0);
}

TEST_F(IoWords, ARisingEdgeIsWaitedForFromLow) {
    RaiseLater(100ms);
    EXPECT_TRUE(DoIoWord(Wait(IoWord::Wait::Rise, 5.0), ports_, SystemClock()).ok);
    // Already high: no edge comes, and the time-out runs out.
    const IoWordResult again = DoIoWord(Wait(IoWord::Wait::Rise, 0.2), ports_, SystemClock());
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.words.find("input 0 did not rise within 0.2 s"), std::string::npos) << again.words;
    // And low is not what it is.
    EXPECT_FALSE(DoIoWord(Wait(IoWord::Wait::Low, 0.1), ports_, SystemClock()).ok);
}

TEST_F(IoWords, AWaitTimesOutWithItsLineWhenTheInputStaysLow) {
    const auto t0 = std::chrono::steady_clock::now();
    const IoWordResult r = DoIoWord(Wait(IoWord::Wait::High, 0.3), ports_, SystemClock());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.words,
              "line 7: wait up to 0.3 s for input 0 to be high: input 0 was not high within 0.3 s: "
              "the time-out ran out");
    EXPECT_GE(took, 0.29);
    // A stop asked ends the wait at once.
    const IoWordResult stopped =
        DoIoWord(Wait(IoWord::Wait::High, 30.0), ports_, SystemClock(), [] { return true; });
    EXPECT_FALSE(stopped.ok);
    EXPECT_NE(stopped.words.find("stopped while waiting"), std::string::npos);
}

}  // namespace
}  // namespace vexo::tool
