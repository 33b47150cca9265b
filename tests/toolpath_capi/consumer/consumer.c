/* A C host of the tool-path library alone: checks a small part, lists its refusals, and
 * prepares it with speeds of its own (no libvexolib), printing what it got. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "vexo_toolpath.h"

static const char part[] =
    "G21 G90 G17\n"
    "G0 X0 Y0\n"
    "G1 X20 F900\n"
    "G3 X30 Y10 I0 J10\n"
    "G1 Y20\n"
    "M0 (check the part)\n"
    "G1 X0\n"
    "G1 Y0\n"
    "M30\n";

/* A generator that passes a turn the slower the sharper it is, and any arc at up to the
 * speed its radius allows at 200 mm/s^2. */
static double join_speed(double ax, double ay, double az, double bx, double by, double bz,
                         double la, double lb) {
    double cosine = ax * bx + ay * by + az * bz;
    (void)la;
    (void)lb;
    return cosine > 0.9999999 ? HUGE_VAL : 5.0 * (1.0 + cosine);
}
static double arc_speed(double r, double nx, double ny, double nz) {
    (void)nx;
    (void)ny;
    (void)nz;
    return sqrt(200.0 * r);
}

int main(void) {
    TpSettings settings;
    TpFacts facts;
    TpItem item;
    TpFile *file;
    int32_t error = 0, r, elements = 0, decisions = 0, pauses = 0;
    double end[3] = {0, 0, 0};

    TpDefaultSettings(&settings);
    settings.join_speed = join_speed;
    settings.arc_speed = arc_speed;
    file = TpOpenText(part, strlen(part), &settings, &error);
    if (!file) {
        printf("cannot open the part (%d): %s\n", (int)error, TpLastOpenError());
        return 1;
    }
    if (TpCheck(file, &facts) != 0 || facts.refusals != 0) {
        printf("the part is refused: %s\n", TpErrorText(file));
        TpClose(file);
        return 1;
    }
    while ((r = TpNextElement(file, &item)) == 1) {
        if (item.kind == TpItemElement) {
            ++elements;
            memcpy(end, item.element.end, sizeof end);
        } else if (item.kind == TpItemDecision) {
            ++decisions;
        } else if (item.kind == TpItemAction && item.action.kind == TpPause) {
            ++pauses;
        }
    }
    if (r != 0) {
        printf("preparing failed (%d): %s\n", (int)r, TpErrorText(file));
        TpClose(file);
        return 1;
    }
    printf("%lld moves over %.1f mm: %d elements, %d decisions, %d pause, ending at %.3f %.3f "
           "%.3f\n", (long long)facts.moves, facts.path_length_mm, (int)elements,
           (int)decisions, (int)pauses, end[0], end[1], end[2]);
    TpClose(file);
    /* A closed handle is refused, not used. */
    return TpCheck(file, &facts) == TpErrNull ? 0 : 1;
}
