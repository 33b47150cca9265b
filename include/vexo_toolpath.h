/*
 * vexo_toolpath.h - the whole public API of the Vexolib tool-path library.
 *
 * The tool-path library reads the G-code that CAM programs write and prepares
 * it for the look-ahead path generator of libvexolib, in bounded memory
 * whatever the file's length. It talks to no network and does not need
 * libvexolib: the generator's speeds at a join and on an arc come in as two
 * callbacks, whose signatures are those of LookJoinSpeed and LookArcSpeed, so
 * a host that drives a network passes those two functions (after
 * LookSetLimits).
 *
 * A file is taken in two passes. The first (TpCheck) reads the whole file at
 * reading speed and keeps only its facts: counts, extent, every refusal and
 * note. The second hands out the program an item at a time: as read
 * (TpNextRead: moves, actions, messages) or as prepared (TpNextElement: path
 * elements, actions, messages and the decisions taken at the joins). A file
 * with refusals is never prepared: TpNextElement answers TpErrRefused before
 * handing out anything.
 *
 * Units. Millimetres, seconds; feeds in the settings in millimetres per
 * minute (as G-code writes them), feeds on moves and elements in millimetres
 * per second (as the generator takes them); angles in degrees.
 *
 * Results. Functions returning int32_t return 0 (or a count, or 1 for an item)
 * on success and one of the negative TpErr codes below on failure; a failed
 * call changes nothing the caller can see except the handle's error text.
 * Every function accepts any value of its arguments: a null or closed handle,
 * a null pointer, NaN, a setting out of range or a buffer too small is
 * answered with its code, never with a crash. No C++ exception leaves the
 * library.
 *
 * Strings. TpErrorText and the strings inside a TpItem belong to the handle:
 * they stay valid until the next call on that handle (TpClose included).
 * TpLastOpenError stays valid until the next open on the same thread.
 * TpReasonText returns constant strings.
 *
 * Threads. The library starts no threads and keeps no state shared between
 * handles except the list of open handles (locked). Different handles may be
 * used on different threads at once; one handle from one thread at a time.
 * The callbacks are called on the thread that calls TpNextElement (and
 * TpCheck), while the call lasts.
 */
#ifndef VEXO_TOOLPATH_H
#define VEXO_TOOLPATH_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(VEXO_TOOLPATH_BUILDING_LIBRARY)
#    define VEXO_TP_API __declspec(dllexport)
#  else
#    define VEXO_TP_API __declspec(dllimport)
#  endif
#else
#  define VEXO_TP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes (fixed: part of the binary interface) ------------------------ */

/* Failure codes. */
enum {
    TpErrNull = -1,      /* a null or closed handle, or a null pointer */
    TpErrArgument = -2,  /* an index or size out of range */
    TpErrSettings = -3,  /* a setting not finite or out of its range */
    TpErrOpen = -4,      /* the file cannot be opened */
    TpErrRefused = -5,   /* the file is refused: TpCheck and TpRefusal say why */
    TpErrPrepare = -6,   /* the preparation stopped at a move it cannot take */
    TpErrNoSpeeds = -7,  /* preparing needs the join_speed and arc_speed callbacks */
    TpErrBuffer = -8,    /* a text buffer too small for the text */
    TpErrRead = -9,      /* the file could not be read to its end */
    TpErrMemory = -10,   /* out of memory */
    TpErrInternal = -11  /* an unexpected failure inside the library */
};

/* What a TpItem holds. */
enum {
    TpItemMove = 1,      /* a programmed move, as read */
    TpItemElement = 2,   /* a prepared path element */
    TpItemAction = 3,    /* something done with the axes at rest */
    TpItemMessage = 4,   /* a (MSG, ...) or (DEBUG, ...) comment, shown as the axes pass */
    TpItemDecision = 5   /* what the preparation decided at a join, and why */
};

/* Moves and elements. */
enum { TpLine = 0, TpArc = 1 };
/* Where an element comes from. */
enum { TpProgrammed = 0, TpTrimmed = 1, TpBlend = 2 };
/* Actions. */
enum { TpSpindle = 0, TpCoolant = 1, TpDwell = 2, TpPause = 3 };
enum { TpSpindleOff = 0, TpSpindleClockwise = 1, TpSpindleCounterClockwise = 2 };
enum { TpProgramStop = 0, TpOptionalStop = 1, TpToolChange = 2 };

/* Why a join stops, is blended or slows. The first five stop the axes. */
enum {
    TpReasonReversal = 0,      /* the path turns back by more than 150 degrees */
    TpReasonExactStop = 1,     /* G61 or G61.1 in force */
    TpReasonExactStopAll = 2,  /* every corner, as the settings ask */
    TpReasonActions = 3,       /* actions done with the axes at rest */
    TpReasonSharp = 4,         /* the generator cannot pass the turn and no blend fits */
    TpReasonBlended = 5,       /* a tangent arc replaces the corner */
    TpReasonSlowed = 6,        /* left to the generator, which passes it below the feeds */
    TpReasonMerged = 7,        /* nearly collinear lines run as one (G64 Q) */
    TpReasonFolded = 8         /* moves far below the tolerance run as part of the next */
};

/* ---- Settings ---------------------------------------------------------- */

/* The generator's speed, mm/s, at a join from unit direction a to unit
 * direction b between elements of lengths la and lb (0: it stops there;
 * HUGE_VAL: tangent), and on an arc of radius r about unit normal n: exactly
 * LookJoinSpeed and LookArcSpeed. A negative answer counts as 0. */
typedef double (*TpJoinSpeedFn)(double ax, double ay, double az, double bx, double by,
                                double bz, double la, double lb);
typedef double (*TpArcSpeedFn)(double r, double nx, double ny, double nz);

typedef struct TpSettings {
    double tick_rate;               /* path points per second, above 0 to 1000 */
    /* Largest distance of the drawn path from the programmed one, 0.000001 to
     * 1000 mm: half for blended corners (G64 P in the file overrides it), half
     * for the generator's chords (TpFacts.chord_tolerance_mm). */
    double tolerance_mm;
    int32_t exact_stop;             /* 1: every corner a stop; 0: as the file says */
    double rapid_mm_per_min;        /* G0 feed; 0: the fastest F of the file */
    double max_feed_mm_per_min;     /* most the axes take; 0: no limit */
    double feed_override_percent;   /* share of every F, above 0 to 1000 */
    double default_feed_mm_per_min; /* feed before the file's first F; 0: none */
    double start_mm[3];             /* where the axes stand, within 1000000 mm */
    TpJoinSpeedFn join_speed;       /* both or neither; needed to prepare */
    TpArcSpeedFn arc_speed;
} TpSettings;

/* Fills *settings with the defaults: 61.035156 points per second, 0.01 mm,
 * no exact stop, the fastest F for rapids, no maximum, 100 percent, no default
 * feed, start at the origin, no callbacks. Returns 0; TpErrNull for null. */
VEXO_TP_API int32_t TpDefaultSettings(TpSettings *settings);

/* ---- Opening and closing ----------------------------------------------- */

typedef struct TpFile TpFile;

/* Opens the file at path ("-": standard input, read whole and held) with the
 * settings (null: the defaults). Returns the handle, or null with the code in
 * *error (when error is not null) and the reason in TpLastOpenError(). The
 * file is read by neither pass yet. */
VEXO_TP_API TpFile *TpOpen(const char *path, const TpSettings *settings, int32_t *error);
/* The same for a text of n bytes, copied and held by the handle (text may be
 * null when n is 0). */
VEXO_TP_API TpFile *TpOpenText(const char *text, size_t n, const TpSettings *settings,
                               int32_t *error);
/* Closes the handle; null and closed handles are ignored. */
VEXO_TP_API void TpClose(TpFile *file);
/* Why the last call on the handle failed; "" when it succeeded. Never null
 * (a fixed text for a null or closed handle). */
VEXO_TP_API const char *TpErrorText(const TpFile *file);
/* Why the last TpOpen or TpOpenText on this thread failed; "" when it
 * succeeded. */
VEXO_TP_API const char *TpLastOpenError(void);

/* ---- First pass: the facts --------------------------------------------- */

typedef struct TpFacts {
    int64_t lines;             /* lines of the file read */
    int64_t moves, line_moves, arcs, helices, rapids; /* helices are arcs; rapids lines or arcs */
    int64_t actions, messages;
    int64_t dwells, program_stops, optional_stops, tool_changes;
    int64_t refusals;          /* TpRefusal 0 .. refusals-1; the file runs only at 0 */
    int64_t notes;             /* TpNote 0 .. notes-1 */
    int64_t warnings;          /* TpWarning 0 .. warnings-1 */
    int32_t first_move_line, last_move_line;
    int32_t end_line;          /* line of M2 or M30, 0 when the file just ends */
    int32_t lines_after_end;   /* lines with code after it, not run */
    int32_t moved;             /* 1 when low and high hold the extent */
    int32_t held_whole;        /* 1 when the text was held (O-words, standard input) */
    double low_mm[3], high_mm[3];
    double path_length_mm;     /* programmed */
    double chord_tolerance_mm; /* the generator's share of the tolerance (LookSetLimits) */
} TpFacts;

/* Runs the first pass on the first call (later calls give the same facts)
 * and fills *facts. Returns 0, also for a refused file (facts->refusals says
 * so); TpErrNull for a null handle or facts. */
VEXO_TP_API int32_t TpCheck(TpFile *file, TpFacts *facts);
/* Refusal i (0 .. refusals-1, in order of first appearance): its first line
 * (0 when it is not a line's), how many lines have this cause, and its text.
 * line and count may be null. Writes the text with its NUL into text and
 * returns its length; with text null and size 0 returns the length alone.
 * TpErrArgument for i out of range, TpErrBuffer when size is not above the
 * length (nothing written). Runs the first pass when TpCheck did not. */
VEXO_TP_API int32_t TpRefusal(TpFile *file, int32_t i, int32_t *line, int32_t *count,
                              char *text, size_t size);
/* Note i: a word read without an effect on the motion, once per kind ("T:
 * tool selection kept for M6"), with its first line and count. As TpRefusal. */
VEXO_TP_API int32_t TpNote(TpFile *file, int32_t i, int32_t *line, int32_t *count, char *text,
                           size_t size);
/* Warning i of the preparation (a feed above the maximum, ...). As TpRefusal,
 * without line and count. */
VEXO_TP_API int32_t TpWarning(TpFile *file, int32_t i, char *text, size_t size);

/* ---- Second pass: the items -------------------------------------------- */

typedef struct TpMove {
    int32_t type;          /* TpLine or TpArc (a helix: an arc whose end is off its plane) */
    int32_t line;
    int32_t rapid;         /* 1 for G0: feed is 0, it runs at the rapid rate */
    int32_t exact_stop;    /* 1 when G61 or G61.1 holds for the join at its end */
    double start[3], end[3];
    double center[3];      /* arcs: in the start's plane */
    double normal[3];      /* arcs: unit, counter-clockwise about it */
    double feed_mm_per_s;  /* asked by the file */
    double length_mm;
} TpMove;

typedef struct TpElement {
    int32_t type;          /* TpLine or TpArc */
    int32_t line;          /* line of the move it comes from */
    int32_t origin;        /* TpProgrammed, TpTrimmed or TpBlend */
    int32_t stop_before;   /* 1: the axes stop at the join into it (junction 0) */
    double start[3], end[3], center[3], normal[3];
    double length_mm;
    double feed_mm_per_s;  /* after the override, the rapid rate and the maximum */
} TpElement;

typedef struct TpAction {
    int32_t kind;          /* TpSpindle, TpCoolant, TpDwell or TpPause */
    int32_t line;
    int32_t spindle;       /* TpSpindle: TpSpindleOff, ...Clockwise, ...CounterClockwise */
    int32_t mist, flood;   /* TpCoolant: outlets on after it */
    int32_t pause;         /* TpPause: TpProgramStop, TpOptionalStop or TpToolChange */
    int32_t tool;          /* TpToolChange: the tool asked */
    double rpm;            /* TpSpindle: speed in force, 0 when none was given */
    double dwell_seconds;  /* TpDwell */
    const char *message;   /* TpPause: what the user is told; "" otherwise */
} TpAction;

typedef struct TpMessage {
    int32_t line;
    const char *text;
} TpMessage;

typedef struct TpDecision {
    int32_t reason;        /* TpReason... */
    int32_t line;
    int32_t stop;          /* 1 when the axes come to rest there */
    int32_t count;         /* TpReasonMerged: lines merged; TpReasonFolded: moves
                              folded; TpReasonActions: actions */
    double at[3];          /* the join (merged, folded: the first move's start) */
    double angle_deg;      /* the turn at the join */
    double radius_mm;      /* TpReasonBlended: the arc's radius */
    double asked_mm_per_s; /* blended, slowed: the lower feed beside the join */
    double given_mm_per_s; /* blended, slowed: the speed at the join */
    double deviation_mm;   /* TpReasonMerged: farthest corner point from the line;
                              TpReasonFolded: farthest folded end from that start */
    const char *text;      /* the decision in words */
} TpDecision;

/* One item; kind says which member holds it (the others are zero). */
typedef struct TpItem {
    int32_t kind;          /* TpItem... */
    TpMove move;
    TpElement element;
    TpAction action;
    TpMessage message;
    TpDecision decision;
} TpItem;

/* The next item of the program as read: moves, actions and messages in file
 * order. Returns 1 with *item filled, 0 at the end, or a failure: TpErrNull,
 * TpErrRead (the file could not be read, or not to its end), TpErrOpen. A
 * refused file reads up to where reading stops. */
VEXO_TP_API int32_t TpNextRead(TpFile *file, TpItem *item);
/* The next item of the prepared path: elements, actions, messages and
 * decisions in path order (a decision before the element it leads into).
 * Runs the first pass first when TpCheck did not. Returns 1 with *item
 * filled, 0 at the end, or a failure: TpErrNull, TpErrNoSpeeds (no
 * callbacks), TpErrRefused (the file has refusals: nothing is handed out),
 * TpErrPrepare (a move the preparation cannot take; TpErrorText names its
 * line), TpErrRead. */
VEXO_TP_API int32_t TpNextElement(TpFile *file, TpItem *item);
/* Starts the second pass over. TpNextRead and TpNextElement share it: the
 * first call of the one after the other starts over by itself. Returns 0;
 * TpErrNull for a null handle. */
VEXO_TP_API int32_t TpRewind(TpFile *file);
/* The decision kind in words ("corner blended", "reversal", ...); null for
 * a number that is no reason. */
VEXO_TP_API const char *TpReasonText(int32_t reason);

#ifdef __cplusplus
}
#endif

#endif /* VEXO_TOOLPATH_H */
