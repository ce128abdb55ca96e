// The configuration file: one key=value line per setting, read once at start.
#include "config/settings.h"

#include <climits>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

static void removespaces(char *s);
static void lowercase(char *s);
static int parseint(const char *s);
static double parsedouble(const char *s);
static void copytext(char *to, const char *from);

char *loadconfigline(const char *key)
{
    FILE *f = fopen(configfile, "r");
    if (!f) {
        fprintf(stderr, "could not open %s\n", configfile);
        exit(1);
    }
    // Lines are read in pieces of at most 254 characters; a longer line is taken as
    // several lines, so a value always fits outcome.
    char piece[255];
    while (fgets(piece, sizeof piece, f)) {
        if (piece[0] == '#')
            continue;
        removespaces(piece);
        size_t n = strlen(piece);
        if (n > 0 && piece[n - 1] == '\n')
            piece[n - 1] = '\0';
        lowercase(piece);
        if (!strstr(piece, key))
            continue;
        // A line that names the key but has no "=" gives the empty value; the search
        // stops there as for any line that contains the key.
        const char *eq = strchr(piece, '=');
        copytext(outcome, eq ? eq + 1 : "");
        fclose(f);
        return outcome;
    }
    outcome[0] = '\0';
    fprintf(stderr, "loadconfigline: didnt find option > %s <\n", key);
    fclose(f);
    return outcome;
}

int read_config()
{
    xtiles = parseint(loadconfigline("xtiles"));
    ytiles = parseint(loadconfigline("ytiles"));
    xtilesize = parseint(loadconfigline("xtilesize"));
    ytilesize = parseint(loadconfigline("ytilesize"));
    scrollstep = parseint(loadconfigline("scrollstep"));
    ScreenWidth = parseint(loadconfigline("screenwidth"));
    ScreenHeight = parseint(loadconfigline("screenheight"));
    xvpsize = parseint(loadconfigline("xvpsize"));
    yvpsize = parseint(loadconfigline("yvpsize"));
    if (xvpsize == 0)
        xvpsize = ScreenWidth;
    if (yvpsize == 0)
        yvpsize = ScreenHeight;
    cachemaxtiles = parseint(loadconfigline("cachemaxtiles"));
    debug = parseint(loadconfigline("debug"));
    toplefttile_x = parseint(loadconfigline("toplefttile_x"));
    toplefttile_y = parseint(loadconfigline("toplefttile_y"));
    zoomlevel = parseint(loadconfigline("zoomlevel"));
    xvpstart = parseint(loadconfigline("xvpstart"));
    yvpstart = parseint(loadconfigline("yvpstart"));
    showsz = parseint(loadconfigline("showsz"));
    screenrecord = parseint(loadconfigline("screenrecord"));
    killquelt = parseint(loadconfigline("killquelt"));
    cali_lat1 = parsedouble(loadconfigline("cali_lat1"));
    cali_lat2 = parsedouble(loadconfigline("cali_lat2"));
    cali_long1 = parsedouble(loadconfigline("cali_long1"));
    cali_long2 = parsedouble(loadconfigline("cali_long2"));
    cali_x1 = parseint(loadconfigline("cali_x1"));
    cali_x2 = parseint(loadconfigline("cali_x2"));
    cali_y1 = parseint(loadconfigline("cali_y1"));
    cali_y2 = parseint(loadconfigline("cali_y2"));
    copytext(mapname, loadconfigline("mapname"));
    copytext(gpsfifo_name, loadconfigline("gpsfifo"));
    xvp = xvpstart;
    yvp = yvpstart;
    return 0;
}

static void removespaces(char *s)
{
    char *to = s;
    for (const char *from = s; *from; from++)
        if (*from != ' ')
            *to++ = *from;
    *to = '\0';
}

// Only A to Z: bytes above 127 stay as they are, whatever the user's locale says.
static void lowercase(char *s)
{
    for (; *s; s++)
        if (*s >= 'A' && *s <= 'Z')
            *s = (char)(*s - 'A' + 'a');
}

// Numbers are read the same in every locale: the device's files use "." and no grouping.
static locale_t posixlocale()
{
    static locale_t posix = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return posix;
}

// strtol's rules with base 10, saturating at the limits of a 32-bit int.
static int parseint(const char *s)
{
    long v = strtol_l(s, nullptr, 10, posixlocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

static double parsedouble(const char *s)
{
    return strtod_l(s, nullptr, posixlocale());
}

static void copytext(char *to, const char *from)
{
    snprintf(to, 255, "%s", from);
}
