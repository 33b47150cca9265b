/* A minimal host program in C: bring the network up, list the modules, move the first
 * servo 4000 counts on a trapezoidal profile, and shut down.
 *
 *   vexo-example-host /dev/ttyUSB0
 */
#include <stdio.h>

#include "vexolib.h"

int main(int argc, char **argv)
{
    const char *port = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    int count = VexoInit(port, 115200);
    if (count == 0) {
        fprintf(stderr, "no modules answered on %s\n", port);
        return 1;
    }
    for (int a = 1; a <= count; ++a)
        printf("address %d: type %d, version %d\n", a, VexoGetModType((uint8_t)a),
               VexoGetModVer((uint8_t)a));

    if (VexoGetModType(1) == ModTypeServo || VexoGetModType(1) == ModTypeServo90) {
        VexoDefineStatus(1, ServoItemPos);          /* every reply carries the position */
        ServoSetGain(1, 100, 1000, 0, 0, 255, 0, 4000, 1, 0);
        ServoStopMotor(1, 0x01);                    /* amplifier on */
        ServoLoadTraj(1, 0x97, 4000, 100000, 1000, 0); /* position, velocity, acceleration, go */
        for (int i = 0; i < 200 && !(VexoGetStat(1) & 0x01); ++i)
            VexoNoOp(1);                            /* poll until the move is done */
        printf("servo 1 at %ld\n", (long)ServoGetPos(1));
    }
    VexoShutdown();
    return 0;
}
