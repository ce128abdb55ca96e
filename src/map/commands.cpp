// Commands run on the device through the shell. Only their status is looked at, and only
// to print a line: start-up and the menu go on whatever they do.
#include "map/commands.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void stopquelt()
{
    if (system("killall quelt") != 0)
        fputs("Error while executing: killall quelt", stderr);
    sleep(1);
    if (system("./watchdog.sh & 2>/dev/null") != 0)
        fputs("Error while executing: watchdog.sh", stderr);
}

void rebootdevice()
{
    int status = system("/bin/sync");
    status = system("/sbin/reboot");
    (void)status; // should the reboot return, the viewer simply goes on
}
