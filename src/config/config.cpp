// The configuration file: one key=value line per setting, read once at start.
#include "config/settings.h"

#include "config/configkeys.h"
#include "config/exitstatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Holds the settings as globals and fills them from the file that configfile names, which must
// therefore be set before read_config runs. That function walks the key table, fetches each value
// as text and stores it according to the key's type.
int xtiles, ytiles, xtilesize, ytilesize;
int scrollstep;
int ScreenWidth, ScreenHeight;
int xvpsize, yvpsize;
int cachemaxtiles;
int debug;
int toplefttile_x, toplefttile_y, zoomlevel;
int xvpstart, yvpstart;
int showsz, screenrecord, killquelt;
double cali_lat1, cali_lat2, cali_long1, cali_long2;
int cali_x1, cali_x2, cali_y1, cali_y2;
char mapname[255];
char gpsfifo_name[255];
char configfile[255];
int xvp, yvp;

static char outcome[255];

static void copytext(char *to, const char *from);

// The result points to one shared buffer that the next call overwrites. A missing key gives an
// empty text and a message, but a file that cannot be opened ends the program.
char *loadconfigline(const char *key)
{
    int found = findconfigvalue(configfile, key, outcome, sizeof outcome);
    if (found < 0) {
        fprintf(stderr, "could not open %s\n", configfile);
        exit(EXIT_NOOPEN);
    }
    if (found > 0)
        fprintf(stderr, "loadconfigline: didnt find option > %s <\n", key);
    return outcome;
}

int read_config()
{
    for (const ConfigKey &k : configkeys) {
        const char *value = loadconfigline(k.name);
        if (k.type == CONFIG_INT)
            *(int *)k.setting = readerint(value);
        else if (k.type == CONFIG_DOUBLE)
            *(double *)k.setting = readerdouble(value);
        else
            copytext((char *)k.setting, value);
        // The viewport falls back on the screen as just read, before the later keys.
        if (k.setting == &yvpsize) {
            // A missing size key reads as 0 too, so it also selects the screen size.
            if (xvpsize == 0)
                xvpsize = ScreenWidth;
            if (yvpsize == 0)
                yvpsize = ScreenHeight;
        }
    }
    xvp = xvpstart;
    yvp = yvpstart;
    return 0;
}

static void copytext(char *to, const char *from)
{
    // The bound must match the size of the text settings in the key table.
    snprintf(to, 255, "%s", from);
}
