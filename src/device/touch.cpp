// The touchscreen: whole 8-byte records read without blocking, with one record of
// look-ahead so that a run of equal pen states comes back as its last record.
#include "device/touch.h"

#include "device/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int tsfd = -1;
TsEvent prev_event;
int have_previous;

static void readahead();
static bool (*idlework)();

void TsScreen_Init()
{
    const Platform *p = platform();
    tsfd = p->tsopen(tsdevpath(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (tsfd < 0)
        tsfd = p->tsopen(tsdevpath(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (tsfd < 0) {
        int why = errno;
        puts("vandro_touchscreen: Kon niet geopend worden '/dev/ts'.");
        // The line above names the device's own path whatever was opened.
        if (strcmp(tsdevpath(), "/dev/ts") != 0)
            fprintf(stderr, "karvo: KARVO_TSDEV=%s cannot be opened (%s): no touch input\n",
                    tsdevpath(), strerror(why));
        tsfd = -1;
    }
    // What the request does is the driver's business; some drivers refuse it.
    p->tsrequest(tsfd, 0x660F, 0);
}

void TsScreen_Exit()
{
    if (tsfd >= 0)
        close(tsfd);
    tsfd = -1;
}

__attribute__((noinline)) int TsScreen_pen(int *x, int *y, int *pen)
{
    if (tsfd < 0)
        return 0;
    if (!have_previous)
        readahead();
    if (!have_previous)
        return 0;
    TsEvent current = prev_event;
    have_previous = 0;
    readahead();
    while (have_previous && (prev_event.pen != 0) == (current.pen != 0)) {
        current = prev_event;
        have_previous = 0;
        readahead();
    }
    *x = current.x;
    *y = current.y;
    *pen = current.pen;
    return 1;
}

// The look-ahead may hold an event the descriptor no longer shows, so it is asked first;
// the events and their runs are exactly those of polling without a pause. Between two
// looks one slice of the waiting work runs; once none is left, the wait sleeps while no
// record has come (see devtswait).
// Kept out of line, as TsScreen_pen is: every wait and every look then enters them at the
// addresses the instruction counter of scripts/devicebench.sh watches.
__attribute__((noinline)) void TsScreen_waitpen(int *x, int *y, int *pen)
{
    while (!TsScreen_pen(x, y, pen))
        if (idlework == nullptr || !idlework())
            platform()->tswait(tsfd);
}

void TsScreen_idle(bool (*work)()) { idlework = work; }

int wait_for_ts()
{
    int x, y, pen;
    while (TsScreen_pen(&x, &y, &pen))
        ;
    TsScreen_waitpen(&x, &y, &pen);
    return 0;
}

int drain_ts(int *x, int *y)
{
    int ex, ey, pen, n = 0;
    while (TsScreen_pen(&ex, &ey, &pen)) {
        n++;
        if (x)
            *x = ex;
        if (y)
            *y = ey;
    }
    return n;
}

// Only a whole record counts; the bytes of a short read are overwritten by the next one.
static void readahead()
{
    if (platform()->tsread(tsfd, &prev_event, sizeof prev_event) == (ssize_t)sizeof prev_event)
        have_previous = 1;
}
