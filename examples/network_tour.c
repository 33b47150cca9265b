/*
 * network_tour.c - a host program that brings up a network of three servos, a stepper
 * and an I/O module (addresses 1-3, 4 and 5, the order of the chain), commands each kind
 * of module, reads it back, and runs a short path on the three servos.
 *
 *   network_tour PORT      PORT: "COM3" on Windows, "/dev/ttyUSB0" elsewhere
 *
 * Exits 0 when every module did what it was told, 1 otherwise.
 */
#include <stdio.h>

#include "vexolib.h"

#ifdef _WIN32
#include <windows.h>
static void pause_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void pause_ms(int ms)
{
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

enum { kStepper = 4, kIo = 5, kPolls = 250, kPollMs = 20 };

/* Servo trajectory mode: position, velocity, acceleration, amplifier on, start now. */
#define SERVO_MOVE_NOW 0x97

/* Asks each servo for its position until all three are at the targets (5 s at most). */
static int servos_reach(const int32_t target[3])
{
    for (int poll = 0; poll < kPolls; ++poll) {
        int there = 0;
        for (uint8_t a = 1; a <= 3; ++a)
            if (VexoReadStatus(a, ServoItemPos) && ServoGetPos(a) == target[a - 1])
                ++there;
        if (there == 3)
            return 1;
        pause_ms(kPollMs);
    }
    return 0;
}

static int exercise_servos(void)
{
    const int32_t out[3] = {2000, 4000, 6000}, home[3] = {0, 0, 0};
    for (uint8_t a = 1; a <= 3; ++a) {
        ServoSetGain(a, 100, 1000, 0, 0, 255, 0, 4000, 1, 0);
        ServoLoadTraj(a, SERVO_MOVE_NOW, out[a - 1], 8 << 16, 1 << 12, 0);
    }
    int ok = servos_reach(out);
    for (uint8_t a = 1; a <= 3; ++a)
        ServoLoadTraj(a, SERVO_MOVE_NOW, 0, 8 << 16, 1 << 12, 0);
    ok = ok && servos_reach(home);
    printf("servos 1-3: out to 2000, 4000, 6000 counts and back: %s\n", ok ? "done" : "FAILED");
    return ok;
}

static int exercise_stepper(void)
{
    /* Control mode 11: step-rate range 0, where a speed unit is 25 steps/s. */
    StepSetParam(kStepper, 11, 1, 100, 30, 0, 255);
    VexoDefineStatus(kStepper, StepItemPos);
    StepLoadTraj(kStepper, 0x07, 800, 100, 40, 0); /* position, speed, acceleration */
    int ok = 0;
    for (int poll = 0; poll < kPolls && !ok; ++poll) {
        ok = VexoNoOp(kStepper) && StepGetPos(kStepper) == 800;
        if (!ok)
            pause_ms(kPollMs);
    }
    printf("stepper 4: move to 800 steps: %s\n", ok ? "done" : "FAILED");
    return ok;
}

static int exercise_io(void)
{
    int ok = 1;
    for (int bit = 0; bit < 4; ++bit)
        IoBitDirOut(kIo, bit);
    for (uint16_t pattern = 0; pattern < 16; pattern += 5) {
        uint16_t back = 0;
        ok = ok && IoSetOutputs(kIo, pattern) && VexoReadStatus(kIo, IoItemInBits);
        for (int bit = 0; bit < 4; ++bit)
            back = (uint16_t)(back | IoInBitVal(kIo, bit) << bit);
        ok = ok && back == pattern;
    }
    printf("I/O module 5: outputs read back on the inputs: %s\n", ok ? "done" : "FAILED");
    return ok;
}

/* Two lines from where the servos stand, at 100 counts per unit and 10 units/s. */
static int run_path(void)
{
    const int32_t end[3] = {800, 600, 200};
    if (SetPathParams(60, 30, 1, 2, 3, 0x81, 100, 100, 100, 100, 100) != 0) {
        printf("path: the servos refused the path set-up\n");
        return 0;
    }
    SetFeedrate(10);
    ClearSegList(0, 0, 0);
    if (AddLineSeg(4, 3, 1) < 0 || AddLineSeg(8, 6, 2) < 0) {
        printf("path: the planner refused a segment\n");
        return 0;
    }
    int32_t r;
    while ((r = AddPathPoints()) >= 0)
        pause_ms(5);
    int ok = r == -1 && servos_reach(end);
    printf("path: two lines to (8, 6, 2): %s\n", ok ? "done" : "FAILED");
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: network_tour PORT\n");
        return 2;
    }
    int count = VexoInit(argv[1], 115200);
    printf("%d modules on %s:", count, argv[1]);
    for (int a = 1; a <= count; ++a)
        printf(" %d:type %d version %d", a, VexoGetModType((uint8_t)a), VexoGetModVer((uint8_t)a));
    printf("\n");
    const int servo = ModTypeServo;
    int ok = count == 5 && VexoGetModType(1) == servo && VexoGetModType(2) == servo &&
             VexoGetModType(3) == servo && VexoGetModType(kStepper) == ModTypeStep &&
             VexoGetModType(kIo) == ModTypeIo;
    if (!ok) {
        fprintf(stderr, "expected servos at 1-3, a stepper at 4 and an I/O module at 5\n");
        VexoShutdown();
        return 1;
    }
    ok = exercise_servos();
    ok = exercise_stepper() && ok;
    ok = exercise_io() && ok;
    ok = run_path() && ok;
    VexoShutdown();
    printf("%s\n", ok ? "every module did what it was told" : "some module did NOT do what it was told");
    return ok ? 0 : 1;
}
