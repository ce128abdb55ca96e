/*
 * Turns SIGTERM and SIGINT into a flag, both held blocked until a wait installs the returned mask.
 */
#include "stopsignals.h"

#include <cstring>
#include <time.h>

volatile sig_atomic_t stoprequested;

static void onstop(int) { stoprequested = 1; }

sigset_t catchstop()
{
    struct sigaction a;
    memset(&a, 0, sizeof a);
    a.sa_handler = onstop;
    sigaction(SIGTERM, &a, nullptr);
    sigaction(SIGINT, &a, nullptr);
    sigset_t stop, waiting;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &waiting);
    // The inherited mask may already block them, and a wait would then sleep through a stop.
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    return waiting;
}

double monotonicseconds()
{
    struct timespec t;
    // Setting the wall clock does not disturb differences between readings.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}
