#include "map/startchecks.h"
#include "map/heap.h"
#include "map/maploop.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Diagnostics go to a console or a log file on the device; one line at a time keeps
    // the two streams in order there.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (answerhelp(argc, argv))
        return 0;
    keepheap();
    setconfigpath(argc, argv);
    startup();
    maploop();
}
