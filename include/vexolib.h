/*
 * vexolib.h - the whole public API of Vexolib.
 *
 * Vexolib drives a network of motion-control modules (servo drives, stepper
 * drives, I/O modules) on one multi-drop serial line. Modules get network
 * addresses 1 to 32 at start-up; address 0 reaches modules that have no address
 * yet; an address with bit 7 set is a group, and 0xFF reaches every module.
 *
 * Results. Module commands return 1 on success and 0 on failure; start-up
 * procedures return the number of modules found (0 on failure); the path
 * planner returns 0 or a segment index on success and -1, -2 or -3 on failure.
 * Accessors never touch the line: they return what the module last reported
 * or what the host last commanded. An accessor given an address that holds no
 * record of its module type returns 0; a command given such an address returns
 * 0 and sends nothing. Functions that index the module table directly accept
 * addresses 0 to 32 only.
 *
 * Threads. The library starts no threads and takes no locks: it keeps one
 * process-wide network state and one path planner. Call it from one thread at
 * a time; IsBusy() shows whether a command exchange is in progress.
 *
 * Timing. Every exchange blocks until its status reply has arrived or its read
 * time-out (2 ms per expected byte plus 50 ms) has passed. A command for which
 * no reply is read is followed by a 60 ms pause; resets and rate changes pause
 * 100 ms.
 */
#ifndef VEXOLIB_H
#define VEXOLIB_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VEXO_BUILDING_LIBRARY)
#    define VEXO_API __declspec(dllexport)
#  else
#    define VEXO_API __declspec(dllimport)
#  endif
#else
#  define VEXO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Types and codes --------------------------------------------------- */

/* Handle of an open serial port as a pointer-sized integer: the descriptor on
 * POSIX systems, the HANDLE on Windows. */
typedef intptr_t SioHandle;
#define SIO_INVALID_HANDLE ((SioHandle)-1)

/* Module type codes, as modules report them. */
enum {
    ModTypeServo = 0,
    ModTypeIo = 2,
    ModTypeStep = 3,
    ModTypeServo90 = 90,
    ModTypeNone = 0xFF
};

/* Network command codes, understood by modules of every type. */
enum {
    CmdSetAddress = 1,
    CmdDefineStatus = 2,
    CmdReadStatus = 3,
    CmdSetBaud = 10,
    CmdClearBits = 11,
    CmdSynchInput = 12,
    CmdNoOp = 14,
    CmdHardReset = 15
};

/* Status items: bits of the item set passed to VexoDefineStatus and
 * VexoReadStatus. Bit 0x20 is the identification item for every type. */
enum {
    ItemModType = 0x20,

    ServoItemPos = 0x01,
    ServoItemAD = 0x02,
    ServoItemVel = 0x04,
    ServoItemAux = 0x08,
    ServoItemHome = 0x10,
    ServoItemPError = 0x40,   /* versions above 4, and type 90 */
    ServoItemPathOrInports = 0x80, /* path point count (70-79, path mode); input ports (60-69) */

    StepItemPos = 0x01,
    StepItemAD = 0x02,
    StepItemStepTime = 0x04,
    StepItemInByte = 0x08,
    StepItemHome = 0x10,
    StepItemIoByte = 0x40,

    IoItemInBits = 0x01,
    IoItemAD0 = 0x02,
    IoItemAD1 = 0x04,
    IoItemAD2 = 0x08,
    IoItemTimer = 0x10,
    IoItemSynchInBits = 0x40,
    IoItemSynchTimer = 0x80
};

/* Path-point streaming and the planner, as fixed by the servos' path mode.
 * A path point is one tick of the servo's path clock: 32768, 16384 or 8192
 * microseconds at path rate 30, 60 or 120 (30.517578, 61.035156 or
 * 122.07031 points per second). A point's step from the previous one travels
 * in a 16-bit word whose magnitude sits above bit 2, 3 or 4 at those rates
 * (the fast path at 120), so a step carries at most 2^(16 - shift) - 1
 * counts either way. */
enum {
    PathTickUs30 = 32768,
    PathTickUs60 = 16384,
    PathTickUs120 = 8192,
    PathPointShift30 = 2,
    PathPointShift60 = 3,
    PathPointShift120 = 4,
    PathPointsPerBatch = 7,     /* most points one path-point command carries */
    PathServoBuffer = 87,       /* points the planner keeps at most in the X servo */
    PathQueueSize = 1999,       /* segments queued at a time, the one in work included */
    PathMinLengthCounts = 40    /* shortest meaningful segment, on the coarsest axis */
};

/* Bits of a servo's auxiliary status byte (item ServoItemAux). */
enum {
    ServoAuxPathMode = 0x40     /* path mode runs (versions 70 to 79) */
};

/* The planner's degree: SetTangentTolerance works out its cosine from
 * degrees times this single-precision constant, a hair above pi/180. */
#define VEXO_PLANNER_DEGREE 0.017453f

/* ---- Serial line ------------------------------------------------------- */

/* Opens the named device exclusively (a second open fails, also for root),
 * raw 8N1, no flow control, DTR and RTS inactive, at 9600, 19200, 38400,
 * 57600 or 115200 baud; any other rate gives 19200. Returns the handle, or
 * SIO_INVALID_HANDLE on any failure (nothing is left open). The name is a
 * device path ("/dev/ttyUSB0"); on Windows a port name ("COM3", "COM12") or a
 * device path ("\\.\COM12"). */
VEXO_API SioHandle SioOpen(const char *name, int32_t baud);

/* Switches the port to one of the five rates. Returns non-zero on success; 0
 * for any other rate (nothing changes) or when the port refuses. */
VEXO_API int SioChangeBaud(SioHandle port, int32_t baud);

/* Writes count bytes. Returns non-zero when the whole write succeeded, 0 on
 * failure, on an invalid handle, a negative count or a null buffer. */
VEXO_API int SioPutChars(SioHandle port, const void *bytes, int32_t count);

/* Reads up to count bytes into buf. Returns as soon as count bytes are in,
 * or 2*count + 50 ms after it began with what arrived: the number of bytes
 * read, 0 to count. 0 at once for count 0, a null buffer or an invalid
 * handle. */
VEXO_API int32_t SioGetChars(SioHandle port, void *buf, int32_t count);

/* Number of bytes waiting in the input buffer, without consuming them; 0 when
 * the query fails. */
VEXO_API int32_t SioTest(SioHandle port);

/* Discards everything waiting in the input buffer (output is left alone).
 * Returns non-zero on success. */
VEXO_API int SioClrInbuf(SioHandle port);

/* Closes the port. Returns non-zero on success, 0 for an invalid handle or a
 * failed close. Closing the port the network holds (GetComPort()) makes the
 * network forget it: GetComPort() then returns SIO_INVALID_HANDLE and commands
 * fail until the next start-up. */
VEXO_API int SioClose(SioHandle port);

/* ---- Network state ----------------------------------------------------- */

/* The port opened by the last start-up; SIO_INVALID_HANDLE when none is open. */
VEXO_API SioHandle GetComPort(void);
/* Number of consecutive failed exchanges (0 to 4; at 4 nothing is sent). */
VEXO_API int32_t GetSioError(void);
/* 1 while a command exchange is in progress, else 0. */
VEXO_API int32_t IsBusy(void);

/* Module table accessors, for addresses 0 to 32; 0 for any other address. */
VEXO_API uint8_t VexoGetStat(uint8_t addr);      /* last status byte */
VEXO_API uint8_t VexoGetStatItems(uint8_t addr); /* item set of every reply */
VEXO_API uint8_t VexoGetModType(uint8_t addr);   /* ModType... code */
VEXO_API uint8_t VexoGetModVer(uint8_t addr);    /* firmware version */
/* What a module of a type (ModType... code) and firmware version can do, without the
 * network: 1 when it runs path mode (servos, versions 70 to 79), else 0. */
VEXO_API int32_t VexoHasPathMode(uint8_t type, uint8_t version);
VEXO_API uint8_t VexoGetGroupAddr(uint8_t addr); /* 0xFF when in no group */
VEXO_API int32_t VexoGroupLeader(uint8_t addr);  /* leader flag as stored */

/* Shows text to the user and returns the identifier of the button pressed.
 * On Windows: a modal message box with an empty caption and an OK button,
 * brought to the foreground; the result is 1 (OK), or 0 or less when no box
 * could be shown; a null text shows an empty box. Elsewhere: the text on
 * standard error, followed by a newline, and 1; a null text shows nothing. */
VEXO_API int SimpleMsgBox(const char *text);

/* ---- Command exchange and network commands ----------------------------- */

/* Sends command code (0-15) with count (0-15) data bytes to addr and, for an
 * individual module or a group with a leader, reads and decodes its status
 * reply. A group without a leader and address 0 get no reply read and a 60 ms
 * pause. Returns 1 when the reply was accepted or none was expected; 0 when
 * the packet could not be written or the reply failed (both counted in
 * GetSioError), after four failures in a row
 * (until VexoHardReset), for an address without a supported module, an
 * individual address above 32, a code or count above 15, or null data with a
 * count above 0 (those refusals send nothing and count nothing). */
VEXO_API int VexoSendCmd(uint8_t addr, uint8_t cmd, const uint8_t *data, uint8_t count);

/* Line recovery after a failed exchange: while fewer than three failures are
 * counted, writes 30 zero bytes, pauses 100 ms and discards input. */
VEXO_API void FixSioError(void);

/* Puts module addr (1-32) in group (bit 7 set), as its leader when leader is
 * non-zero. Returns 0 when bit 7 of group is clear or addr is above 32, else
 * the exchange result. */
VEXO_API int VexoSetGroupAddr(uint8_t addr, uint8_t group, uint8_t leader);
/* Latches the inputs of the addressed modules. */
VEXO_API int VexoSynchInput(uint8_t addr);
/* No operation: just the status reply. */
VEXO_API int VexoNoOp(uint8_t addr);
/* One status reply carrying the given items; the lasting item set stays.
 * addr 1-32, else 0. */
VEXO_API int VexoReadStatus(uint8_t addr, uint8_t items);
/* Sets the items every following reply carries (stored even when the
 * exchange fails). addr 1-32, else 0. */
VEXO_API int VexoDefineStatus(uint8_t addr, uint8_t items);

/* ---- Start-up, rates, resets ------------------------------------------- */

/* Resets every module, addresses them 1, 2, ... in chain order at 19200 baud,
 * identifies them, then switches modules and port to baud (9600, 19200,
 * 57600, 115200; anything else means 19200). Returns the number of modules
 * (at most 32), 0 on failure or when none answered. */
VEXO_API int VexoInit(const char *port, int32_t baud);
/* As VexoInit, but first finds modules left at any network rate. */
VEXO_API int VexoFullInit(const char *port, int32_t baud);
/* Finds modules still addressed from an earlier run at baud, without resetting
 * them, and clears the count of failed exchanges. Returns the number found, 0
 * on failure. */
VEXO_API int VexoRestoreNetwork(const char *port, int32_t baud);
/* Switches module addr (0xFF: every module) and the port to baud. Returns 1;
 * 0 when the packet could not be written or the port refused the rate (the
 * modules may then run at another rate than the port). */
VEXO_API int VexoChangeBaud(uint8_t addr, int32_t baud);
/* Resets every module and empties the module table. Returns 1. */
VEXO_API int VexoHardReset(void);
/* Resets module addr (1-32) and gives it its address again. Returns 1, or 0
 * for address 0 or above 32, or when re-addressing failed. */
VEXO_API int VexoResetDevice(uint8_t addr);
/* Resets every module, releases the records and closes the port. Returns the
 * close result (non-zero on success, 0 when no port was open). */
VEXO_API int VexoShutdown(void);

/* ---- Servo drives (types 0 and 90) ------------------------------------- */

/* Reads and decodes one servo status reply of the module at addr. 1 when a
 * valid reply was decoded, 0 otherwise (also for an address without a servo). */
VEXO_API int ServoGetStat(uint8_t addr);

/* Reported values. */
VEXO_API int32_t ServoGetPos(uint8_t addr);
VEXO_API uint16_t ServoGetAD10(uint8_t addr);
VEXO_API uint16_t ServoGetAD(uint8_t addr);
VEXO_API int16_t ServoGetVel(uint8_t addr);
VEXO_API uint8_t ServoGetAux(uint8_t addr);
VEXO_API int32_t ServoGetHome(uint8_t addr);
VEXO_API int16_t ServoGetPError(uint8_t addr);
VEXO_API uint8_t ServoGetInport1(uint8_t addr);
VEXO_API uint8_t ServoGetInport2(uint8_t addr);
VEXO_API uint8_t ServoGetInport3(uint8_t addr);
VEXO_API uint8_t ServoGetNPoints(uint8_t addr);
/* Commanded values. */
VEXO_API uint8_t ServoGetOutport1(uint8_t addr);
VEXO_API uint8_t ServoGetOutport2(uint8_t addr);
VEXO_API uint8_t ServoGetOutport3(uint8_t addr);
VEXO_API uint8_t ServoGetOutport4(uint8_t addr);
VEXO_API int32_t ServoGetCmdPos(uint8_t addr);
VEXO_API int32_t ServoGetCmdVel(uint8_t addr);
VEXO_API int32_t ServoGetCmdAcc(uint8_t addr);
VEXO_API uint8_t ServoGetCmdPwm(uint8_t addr);
VEXO_API uint16_t ServoGetCmdAdc10(uint8_t addr);
VEXO_API uint16_t ServoGetCmdAdc(uint8_t addr);
VEXO_API uint8_t ServoGetIoCtrl(uint8_t addr);
VEXO_API uint8_t ServoGetHomeCtrl(uint8_t addr);
VEXO_API uint8_t ServoGetStopCtrl(uint8_t addr);
VEXO_API uint8_t ServoGetMoveCtrl(uint8_t addr);
VEXO_API uint8_t ServoGetServoInit(uint8_t addr);
VEXO_API uint8_t ServoGetSDMode(uint8_t addr);

/* Stores the gain block and sends it. */
VEXO_API int ServoSetGain(uint8_t addr, int16_t gain1, int16_t gain2, int16_t gain3,
                          int16_t gain4, uint8_t gain5, uint8_t gain6, int16_t gain7,
                          uint8_t servoRate, uint8_t gain9);
/* Copies the stored gain block out; null pointers are skipped. Outputs are
 * left untouched for an address without a servo. */
VEXO_API void ServoGetGain(uint8_t addr, int16_t *gain1, int16_t *gain2, int16_t *gain3,
                           int16_t *gain4, uint8_t *gain5, uint8_t *gain6, int16_t *gain7,
                           uint8_t *servoRate, uint8_t *gain9);
/* Trajectory: mode bits 0x01 position, 0x02 velocity, 0x04 acceleration, 0x08
 * PWM select the fields sent; the other bits travel in the mode byte. */
VEXO_API int ServoLoadTraj10(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel,
                             int32_t acc, uint16_t pwm);
VEXO_API int ServoLoadTraj(uint8_t addr, uint8_t mode, int32_t pos, int32_t vel,
                           int32_t acc, uint8_t pwm);
/* These take a group address, or the address of a servo module. */
VEXO_API int ServoStartMotion(uint8_t addr);
VEXO_API int ServoResetPos(uint8_t addr);
VEXO_API int ServoResetRelHome(uint8_t addr);
VEXO_API int ServoClearBits(uint8_t addr);
/* Stop byte (bit 0x10 is cleared). A group address updates every servo
 * member's record. */
VEXO_API int ServoStopMotor(uint8_t addr, uint8_t stop);
VEXO_API int ServoSetHoming(uint8_t addr, uint8_t homeCtrl);
/* I/O control byte; bits 0x10, 0x20, 0x40, 0x80 select output ports 1-4. */
VEXO_API int ServoSetOutputs(uint8_t addr, uint8_t ioCtrl, uint8_t out1, uint8_t out2,
                             uint8_t out3, uint8_t out4);
/* Stored settings of versions 60 to 69 (0 and nothing sent for others). Flags
 * 0 reads the whole block; bits 0x02, 0x08, 0x20 refresh parts of the record
 * before the control byte is sent; bit 0x10 sends b1-b4 too. */
VEXO_API int ServoEEPROMCtrl(uint8_t addr, uint8_t flags, uint8_t b1, uint8_t b2,
                             uint8_t b3, uint8_t b4);

/* Path points (versions 70 to 79). */
VEXO_API int ServoSetFastPath(uint8_t addr, int on);
/* Anchors the point stream at the module's position plus position error. */
VEXO_API void ServoInitPath(uint8_t addr);
/* Encodes and sends 0 to 7 absolute positions as 16-bit step words relative
 * to the previous point. 0 and nothing sent for a count outside 0-7, null
 * points with a count above 0, or a step the word cannot carry. */
VEXO_API int ServoAddPathPoints(uint8_t addr, int32_t count, const int32_t *points,
                                uint8_t flag);
/* Starts path mode; a group address, or the address of a servo module. */
VEXO_API int ServoStartPathMode(uint8_t addr);
/* The last point accepted into the servo's point stream (counts): where the
 * servo stands once it has taken every point it was sent. After a failed
 * point command, a servo at rest elsewhere missed points. 0 without a servo. */
VEXO_API int32_t ServoGetPathPos(uint8_t addr);

/* ---- Stepper drives (type 3) ------------------------------------------- */

/* Reads and decodes one stepper status reply. 0 for a group address or an
 * address without a stepper (nothing is read). */
VEXO_API int StepGetStat(uint8_t addr);

VEXO_API int32_t StepGetPos(uint8_t addr);
VEXO_API uint8_t StepGetAD(uint8_t addr);
VEXO_API uint16_t StepGetStepTime(uint8_t addr);
VEXO_API uint8_t StepGetInbyte(uint8_t addr);
VEXO_API int32_t StepGetHome(uint8_t addr);
VEXO_API uint8_t StepGetIObyte(uint8_t addr);
VEXO_API int32_t StepGetCmdPos(uint8_t addr);
VEXO_API uint8_t StepGetCmdSpeed(uint8_t addr);
VEXO_API uint8_t StepGetCmdAcc(uint8_t addr);
VEXO_API uint16_t StepGetCmdST(uint8_t addr);
VEXO_API double StepGetStepPeriod(uint8_t addr);
VEXO_API uint8_t StepGetMvMode(uint8_t addr);
VEXO_API uint8_t StepGetMinSpeed(uint8_t addr);
VEXO_API uint8_t StepGetStopCtrl(uint8_t addr);
VEXO_API uint8_t StepGetOutputs(uint8_t addr);
VEXO_API uint8_t StepGetHomeCtrl(uint8_t addr);
VEXO_API uint8_t StepGetCtrlMode(uint8_t addr);
VEXO_API uint8_t StepGetRunCurrent(uint8_t addr);
VEXO_API uint8_t StepGetHoldCurrent(uint8_t addr);
VEXO_API uint8_t StepGetThermLimit(uint8_t addr);
VEXO_API uint8_t StepGetEmAcc(uint8_t addr);

VEXO_API int StepSetParam(uint8_t addr, uint8_t ctrlMode, uint8_t minSpeed,
                          uint8_t runCurrent, uint8_t holdCurrent, uint8_t thermLimit,
                          uint8_t emAcc);
/* Profiled move; a speed or acceleration of 0 is sent as 1. */
VEXO_API int StepLoadTraj(uint8_t addr, uint8_t mode, int32_t pos, uint8_t speed,
                          uint8_t acc, uint16_t stepTime);
/* Unprofiled move at a step period in microseconds; 0 and nothing sent for a
 * period outside MaxStepPeriod..MinStepPeriod of the module's range or NaN. */
VEXO_API int StepLoadUnprofiledTraj(uint8_t addr, uint8_t mode, int32_t pos, double period);
/* Takes any address, groups included. */
VEXO_API int StepResetPos(uint8_t addr);
VEXO_API int StepStopMotor(uint8_t addr, uint8_t stopCtrl);
VEXO_API int StepSetOutputs(uint8_t addr, uint8_t outputs);
VEXO_API int StepSetHoming(uint8_t addr, uint8_t homeCtrl);

/* Step-rate conversions for ranges 0 to 3. Periods are in microseconds per
 * step. Invalid input (another range, a zero or non-finite argument, a step
 * time at or above the range's top) gives 0, except that a rate of 0 gives the
 * step time 65535 in every range; a step time beyond the int32 range saturates
 * at its end. */
VEXO_API double StepTime2StepsPerSec(int32_t stepTime, int32_t range);
VEXO_API int32_t StepsPerSec2StepTime(double stepsPerSec, int32_t range);
VEXO_API double StepsPerSec2mSecPerStep(double stepsPerSec);
VEXO_API double mSecPerStep2StepsPerSec(double usPerStep);
VEXO_API double MinStepPeriod(int32_t range);
VEXO_API double MaxStepPeriod(int32_t range);

/* ---- I/O modules (type 2) ---------------------------------------------- */

/* Reads and decodes one I/O status reply. 0 for an address without an I/O
 * module (nothing is read). */
VEXO_API int IoGetStat(uint8_t addr);

/* Bit accessors: bit numbers 0 to 15, else 0. */
VEXO_API int IoInBitVal(uint8_t addr, int32_t bit);
VEXO_API int IoInBitSVal(uint8_t addr, int32_t bit);
VEXO_API int IoOutBitVal(uint8_t addr, int32_t bit);
VEXO_API int IoGetBitDir(uint8_t addr, int32_t bit); /* 1 = input */
VEXO_API uint16_t IoGetOutputs(uint8_t addr);
VEXO_API uint8_t IoGetADCVal(uint8_t addr, int32_t channel); /* 0 to 2 */
VEXO_API uint8_t IoGetPWMVal(uint8_t addr, int32_t selector); /* 0: first, else second */
VEXO_API uint8_t IoGetTimerMode(uint8_t addr);
VEXO_API uint32_t IoGetTimerVal(uint8_t addr);
VEXO_API uint32_t IoGetTimerSVal(uint8_t addr);

/* Output bits: 0-11 on version 1, 0-6 on other versions. */
/* The highest output bit of an I/O module of a firmware version, without the network. */
VEXO_API int32_t IoHighestOutputBit(uint8_t version);
VEXO_API int IoSetOutBit(uint8_t addr, int32_t bit);
VEXO_API int IoClrOutBit(uint8_t addr, int32_t bit);
VEXO_API int IoSetOutputs(uint8_t addr, uint16_t outputs);
VEXO_API int IoBitDirOut(uint8_t addr, int32_t bit);
VEXO_API int IoBitDirIn(uint8_t addr, int32_t bit);
VEXO_API int IoSetPWMVal(uint8_t addr, uint8_t pwm1, uint8_t pwm2);
VEXO_API int IoSetSynchOutput(uint8_t addr, uint16_t outputs, uint8_t pwm1, uint8_t pwm2);
VEXO_API int IoSetTimerMode(uint8_t addr, uint8_t mode);
/* Takes any address, groups included. */
VEXO_API int IOSynchOutput(uint8_t addr);

/* ---- Coordinated path planner ------------------------------------------ */

/* Sets up up to three servo axes (x required; z requires y; 0 = absent axis)
 * in group `group` with x as leader, path rate 30, 60 or 120 points per
 * second, scales in counts per user unit, acceleration and deceleration in
 * user units per second squared. Returns 0; -1 for a missing or non-servo
 * axis (nothing sent); -2 for a non-finite or negative acceleration or
 * deceleration or a non-finite scale (nothing sent), or a zero scale of a
 * used axis; -3 when a fast-path command fails. */
VEXO_API int32_t SetPathParams(int32_t rate, int32_t threshold, uint8_t xAxis,
                               uint8_t yAxis, uint8_t zAxis, uint8_t group, float xScale,
                               float yScale, float zScale, float accel, float decel);
/* Feedrate in user units per second; 0 holds the path. Negative or
 * non-finite values are ignored. */
VEXO_API void SetFeedrate(float feedrate);
/* Largest angle in degrees between consecutive segments. Non-finite ignored. */
VEXO_API void SetTangentTolerance(float degrees);
/* Has no effect: the path is placed by the axes' positions at its start. */
VEXO_API void SetOrigin(int32_t x, int32_t y, int32_t z);
/* Empties the segment queue and starts a new path at (x, y, z). A
 * non-finite start point is ignored. */
VEXO_API void ClearSegList(float x, float y, float z);
/* Queues a line to (x, y, z). Returns its index (0-1999); -1 tangent break;
 * -2 queue full; -3 non-finite coordinate or a length beyond float range. */
VEXO_API int32_t AddLineSeg(float x, float y, float z);
/* Queues an arc, counter-clockwise about the normal, to (x, y, z) around
 * (cx, cy, cz). Returns its index; -1 tangent break; -2 queue full; -3
 * inconsistent arc, non-finite coordinate or a size beyond float range. */
VEXO_API int32_t AddArcSeg(float x, float y, float z, float cx, float cy, float cz,
                           float nx, float ny, float nz);
/* Segments from the one in work to the last one queued. */
VEXO_API int32_t SegmentsInBuffer(void);

/* Anchors the path at the axes' positions. Returns the queued length; 0 when
 * a stop command fails or the axes are not set up (nothing sent). */
VEXO_API float InitPath(void);
/* Tops up the axes' point buffers and starts path mode. Call it repeatedly.
 * Returns the index of the segment in work; -1 when the path is complete or
 * nothing is queued; -2 when a no-op, the path-mode start or the path
 * anchoring fails (also when the axes are not set up); -3 when a path-point
 * command fails. */
VEXO_API int32_t AddPathPoints(void);
/* Current speed as a percentage of the feedrate. */
VEXO_API int32_t PathGetVelocity(void);
/* Duration in ms of the queued path (of what remains, while it runs); 0 when
 * nothing is queued or the speed cannot rise above 0; INT32_MAX when longer
 * than an int32 of milliseconds. */
VEXO_API int32_t PathTime(void);

/* ---- Look-ahead path generator ----------------------------------------- */

/* A second generator beside the planner above, for paths whose corners slow
 * down instead of stopping. It drives the axes, scales, group, path rate and
 * buffer threshold set by SetPathParams (not its acceleration, feedrate or
 * tangent tolerance, which stay the planner's).
 *
 * Elements (lines, arcs and helices) are queued with a feed of their own and
 * an optional cap on the speed at the join into them. Every join also gets a
 * cap from its geometry: a turn passed at speed changes the velocity within
 * one tick, which must stay within the acceleration, and cuts the corner by
 * at most the chord tolerance. A join that turns back on itself, and a rest,
 * stop the path. Speeds are planned by backward and forward passes over the
 * queue, always ending at rest at the end of what is queued: a feeder that
 * falls behind leaves the axes at rest on the path, and queuing more only
 * raises the plan. Points are sampled from the exact speed profile at the
 * ticks, so the second difference of the point stream stays within the
 * acceleration, starts and stops included, and a path's last point is its
 * end point.
 *
 * One continuous stream: rests (a stop at a join, a dwell, a hold for the
 * caller) are streamed as points at rest, so path mode does not end there.
 *
 * Coordinates and lengths are in user units (the scales' units), speeds in
 * user units per second, accelerations in user units per second squared,
 * times in seconds. Element indices count from 0 at LookClear. */

/* The limits: accel bounds the path's acceleration vector (along and across
 * the path together); xAccel..zAccel and xSpeed..zSpeed bound each axis (0:
 * no limit of its own); chordTol bounds the distance between the straight
 * line the drives draw from point to point and the programmed path. Returns
 * 0; -2 (nothing changed) for an accel that is not positive and finite, a
 * negative or non-finite axis limit, or a chordTol that is not positive and
 * finite. Takes effect for elements queued after it. */
VEXO_API int32_t LookSetLimits(double accel, double xAccel, double yAccel, double zAccel,
                               double xSpeed, double ySpeed, double zSpeed,
                               double chordTol);
/* Empties the queue and starts a new path at (x, y, z): the next LookStream
 * anchors it at the axes' positions. Returns 0; -3 for a non-finite point
 * (nothing changed). */
VEXO_API int32_t LookClear(double x, double y, double z);
/* Queues a line from the end of what is queued to (x, y, z) at up to `feed`.
 * `junction` caps the speed at the join into it: 0 stops there, a negative
 * value leaves the cap to the geometry. Returns the element's index; -1 when
 * the queue is full (stream, then queue again; told before the element is
 * looked at); -3 (nothing queued) for a non-finite value, a feed that is not
 * positive, a line of no length, or before LookSetLimits. */
VEXO_API int32_t LookAddLine(double x, double y, double z, double feed, double junction);
/* Queues an arc counter-clockwise about the unit normal (nx, ny, nz) around
 * the centre (cx, cy, cz) to (x, y, z); an end that ends where it starts (in
 * the arc's plane) makes a full circle, and an end off the plane a helix
 * that climbs evenly along the normal. The centre must lie in the plane of
 * the start point, equally far from the start and the end (within 0.1% of
 * the radius). Returns as LookAddLine; -3 also for a zero normal or radius
 * or an inconsistent centre. */
VEXO_API int32_t LookAddArc(double x, double y, double z, double cx, double cy, double cz,
                            double nx, double ny, double nz, double feed, double junction);
/* Queues a rest at the end of what is queued: the axes stop there, stay for
 * `seconds` and, when `hold` is non-zero, go on standing (path mode kept
 * alive) until LookRelease. Returns its index; -1 when the queue is full; -3
 * for negative or non-finite seconds. */
VEXO_API int32_t LookAddRest(double seconds, int32_t hold);
/* Lets the axes go on from the hold they wait at, or from the next hold
 * ahead when they have not reached it yet. Returns the hold's index; -1
 * when no hold is queued. */
VEXO_API int32_t LookRelease(void);
/* Index of the hold the axes stand at, waiting for LookRelease (every point
 * before it executed); -1 when they are not at a hold. */
VEXO_API int32_t LookHolding(void);
/* Feed override in percent of every element's feed, from 0 (brakes to rest
 * on the path and holds there) to 1000. The current speed falls to a lower
 * limit within the acceleration. Non-finite or negative values are ignored. */
VEXO_API void LookSetOverride(double percent);
/* Tops up the axes' point buffers and starts path mode, anchoring the path
 * at the axes' positions at the first call after LookClear; call it
 * repeatedly. Each call pings every axis and tops up by the one that holds
 * the fewest points. The buffers are kept only as deep as the calls need:
 * the most points the axes took between two recent calls and one more (at
 * least 2 and 25 ms of points; for drives that take points faster than
 * the path rate, as a sped-up simulator does, at least two of the rate's
 * ticks of wall-clock time), at most the buffer threshold of SetPathParams and one batch
 * beyond it. A later call than any before deepens them at once; prompt
 * calls let them shrink within a second or two. The
 * points waiting in the servos run as they were made, so a hold or an
 * override change reaches the axes after them: call every tick or so, and
 * a hold runs on for a few ticks before it brakes. Returns the index of the element of the newest point
 * sent; -1 when every queued element has been sent (queue more, or wait for
 * the axes to finish); -2 when a no-op, the path-mode start or the anchoring
 * fails (also when the axes are not set up; an axis whose no-op failed is
 * topped up by its last count with the others); -3 when a path-point command
 * fails; -4 when an axis fell out of step with the others (it ran dry and
 * stood, or never started, while another ran on: the path it draws is off):
 * nothing more is sent nor started, this and every later call until
 * LookClear return -4, and LookDeviation tells which axis and how far. The
 * axes that still hold points run them out; stop them as the job needs. */
VEXO_API int32_t LookStream(void);
/* The fewest points LookStream keeps in each axis's buffer while the path
 * runs, from 2 (the default: as deep as the calls need) to PathServoBuffer.
 * Above 2 the buffers are topped up a whole batch at a time while the
 * emptiest holds no more than that many (or the buffer threshold, when it
 * is lower), as the specified planner does. Deeper buffers ride out a host
 * held up longer, a lost reply among them (the line's recovery holds the
 * host about 170 ms), and a hold runs on for every point in them. Returns
 * 0; -2 (nothing changed) for a value out of that range. Kept until set
 * again. */
VEXO_API int32_t LookSetDepth(int32_t fewest);
/* The same points without the network, for checking and previewing a path:
 * makes up to `max` points (ticks) into xyz (x, y, z each, in user units).
 * Returns how many; 0 when all queued motion is made or a hold waits; -3 for
 * a null xyz or a negative max. Use either LookStream or this for a path. */
VEXO_API int32_t LookDryPoints(int32_t max, double *xyz);
/* As LookDryPoints without the points themselves, for timing a path: makes
 * up to `max` ticks and returns how many; -3 for a negative max. Faster,
 * since no point is placed on its element. */
VEXO_API int32_t LookDryTicks(int32_t max);
/* As LookDryTicks, with the same count, but worked out a stretch of the path
 * at a time from its planned speed profile rather than tick by tick: the way
 * to time a long path. Returns how many; -3 for a negative max. */
VEXO_API int32_t LookCountTicks(int32_t max);
/* Index of the element the axes are executing (from the point count of the
 * axis that holds the most, at the last exchanges; with LookDryPoints, of
 * the newest point). */
VEXO_API int32_t LookExecuting(void);
/* The axis that fell out of step, once LookStream returned -4: 0 X, 1 Y,
 * 2 Z, the one that has executed the fewest points. `points` receives how
 * many points it stands behind the axis furthest along (0 when it stood
 * with points while another ran on, before their counts parted), and
 * `offset` its own last point less its point at the furthest axis's, in
 * user units: the distance it stands off the path on its axis. A servo
 * whose buffer ran dry stands on the last point it took and takes up the
 * rest where it stopped, so the lag stays as counted until the axes stop.
 * Returns -1 (nothing written) when no axis fell out of step since
 * LookClear. Null pointers are skipped. */
VEXO_API int32_t LookDeviation(int32_t *points, double *offset);
/* Path speed at the newest point made, user units per second. */
VEXO_API double LookVelocity(void);
/* Seconds of motion planned for what is queued and not yet made, dwells
 * included and holds counted as 0; HUGE_VAL while a feed override of 0
 * holds motion that is left. */
VEXO_API double LookTime(void);
/* What the generator allows, under the limits in force, for a preparation
 * that weighs passing a turn against rounding it: the speed at which a join
 * from unit direction (ax, ay, az) to (bx, by, bz), between elements of
 * lengths la and lb, may be passed (0: it stops; HUGE_VAL: tangent); and
 * the speed an arc of radius r about the normal (nx, ny, nz) may run at.
 * -1 before LookSetLimits or for a non-finite, zero or negative input. */
VEXO_API double LookJoinSpeed(double ax, double ay, double az, double bx, double by,
                              double bz, double la, double lb);
VEXO_API double LookArcSpeed(double r, double nx, double ny, double nz);
/* Points made since LookClear (ticks, rests included). */
VEXO_API int64_t LookPointsMade(void);
/* Counts each axis ends on at the end of what is queued: from where the
 * stream anchored the path, or, before that, from coordinate 0 at count 0
 * (as dry points count). Returns 0; -1 when nothing was queued since
 * LookClear. Null pointers are skipped. */
VEXO_API int32_t LookEndCounts(int32_t *x, int32_t *y, int32_t *z);

#ifdef __cplusplus
}
#endif

#endif /* VEXOLIB_H */
