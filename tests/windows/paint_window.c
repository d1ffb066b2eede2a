/*
 * Measures how regularly a window gets painted while its thread is busy with something else.
 * WindowProc feeds g_measure while a measurement runs, and MeasureBegin and MeasureEnd reset and
 * read it without a lock, so they belong on the thread that owns the window. Only g_invalidations
 * is written by the invalidating thread.
 */
#include "paint_window.h"

#define OTHER_MESSAGE (WM_APP + 1)

static HWND g_window;
static PaintHook g_hook;
static volatile LONG g_invalidations;

static struct {
    int running;
    double start;
    double last_paint;
    PaintStats stats;
    LONG invalidations_at_start;
} g_measure;

double Now(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

/* MeasureBegin seeds last_paint with the start time, so the first gap runs from the start of the
   measurement. */
static void NotePaint(void) {
    const double now = Now();
    const double gap = now - g_measure.last_paint;
    if (gap > g_measure.stats.longest_gap) g_measure.stats.longest_gap = gap;
    g_measure.last_paint = now;
    ++g_measure.stats.paints;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        /* BeginPaint validates the update region; without it Windows would keep producing
           WM_PAINT. The hook runs after EndPaint, so an invalidation during the hook stays pending
           for a later paint. */
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        if (g_measure.running) {
            NotePaint();
            if (g_hook != NULL) g_hook();
        }
        return 0;
    }
    if (message == OTHER_MESSAGE) {
        if (g_measure.running) ++g_measure.stats.others;
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

static DWORD WINAPI Invalidator(void* unused) {
    (void)unused;
    for (;;) {
        Sleep(100);
        /* Windows merges invalidations into one update region, so a thread slow to dispatch gets
           fewer paints than invalidations. */
        InvalidateRect(g_window, NULL, FALSE);
        InterlockedIncrement(&g_invalidations);
    }
    return 0;
}

int PaintWindowOpen(void) {
    WNDCLASSA kind;
    ZeroMemory(&kind, sizeof kind);
    kind.lpfnWndProc = WindowProc;
    kind.hInstance = GetModuleHandleA(NULL);
    kind.lpszClassName = "halvik paint host";
    kind.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    if (RegisterClassA(&kind) == 0) return 0;
    g_window = CreateWindowA(kind.lpszClassName, "halvik paint host", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, NULL, NULL,
                             kind.hInstance, NULL);
    if (g_window == NULL) return 0;
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    return CreateThread(NULL, 0, Invalidator, NULL, 0, NULL) != NULL;
}

void PaintWindowSetHook(PaintHook hook) { g_hook = hook; }

void MeasureBegin(void) {
    /* Has to precede the reset, so that a paint already pending isn't counted in the new
       measurement. */
    UpdateWindow(g_window);
    ZeroMemory(&g_measure, sizeof g_measure);
    g_measure.invalidations_at_start = g_invalidations;
    g_measure.start = Now();
    g_measure.last_paint = g_measure.start;
    g_measure.running = 1;
}

PaintStats MeasureEnd(void) {
    const double now = Now();
    PaintStats stats = g_measure.stats;
    g_measure.running = 0;
    /* The stretch after the last paint counts too: paints at 0.1 and 0.3 s and an end at 1.0 s
       give a longest gap of 0.7. */
    if (now - g_measure.last_paint > stats.longest_gap) stats.longest_gap = now - g_measure.last_paint;
    stats.seconds = now - g_measure.start;
    stats.invalidations = (int)(g_invalidations - g_measure.invalidations_at_start);
    return stats;
}

int PaintPending(void) { return GetUpdateRect(g_window, NULL, FALSE); }

void PostOther(void) { PostMessageA(g_window, OTHER_MESSAGE, 0, 0); }

int TakeOther(void) {
    MSG message;
    /* The message is taken without being dispatched, so it never reaches WindowProc or adds to
       others. */
    return PeekMessageA(&message, g_window, OTHER_MESSAGE, OTHER_MESSAGE, PM_REMOVE);
}
