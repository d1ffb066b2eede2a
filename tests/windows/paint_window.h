/* The paint host's window: shown on the calling thread, invalidated every
 * 100 ms by a thread of its own, and every WM_PAINT it gets counted and
 * timed while a measurement runs. */
#ifndef HALVIK_TESTS_PAINT_WINDOW_H
#define HALVIK_TESTS_PAINT_WINDOW_H

#include <windows.h>

/* What the window got between MeasureBegin and MeasureEnd. */
typedef struct PaintStats {
    double seconds;     /* how long the measurement ran */
    int paints;         /* WM_PAINT messages dispatched to the window */
    double longest_gap; /* seconds without a paint: from the start, between
                            paints, to the end */
    int invalidations;  /* times the other thread invalidated the window */
    int others;         /* other posted messages that reached the window */
} PaintStats;

/* Called from the window's WM_PAINT handler while a measurement runs. */
typedef void (*PaintHook)(void);

/* Seconds on a clock that never goes back. */
double Now(void);

/* Shows the window and starts invalidating it; 0 on failure. */
int PaintWindowOpen(void);
/* Hands each paint to the hook from now on (NULL: none). */
void PaintWindowSetHook(PaintHook hook);
/* Paints what is pending, then starts counting. */
void MeasureBegin(void);
PaintStats MeasureEnd(void);
/* The window has an update region waiting for its WM_PAINT. */
int PaintPending(void);
/* Posts a message other than WM_PAINT to the window. */
void PostOther(void);
/* Removes that message from the queue; 0 when it was not there. */
int TakeOther(void);

#endif
