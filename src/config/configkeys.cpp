#include "config/configkeys.h"

#include "config/settings.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

const ConfigKey configkeys[] = {
    {"xtiles", CONFIG_INT, &xtiles},
    {"ytiles", CONFIG_INT, &ytiles},
    {"xtilesize", CONFIG_INT, &xtilesize},
    {"ytilesize", CONFIG_INT, &ytilesize},
    {"scrollstep", CONFIG_INT, &scrollstep},
    {"screenwidth", CONFIG_INT, &ScreenWidth},
    {"screenheight", CONFIG_INT, &ScreenHeight},
    {"xvpsize", CONFIG_INT, &xvpsize},
    {"yvpsize", CONFIG_INT, &yvpsize},
    {"cachemaxtiles", CONFIG_INT, &cachemaxtiles},
    {"debug", CONFIG_INT, &debug},
    {"toplefttile_x", CONFIG_INT, &toplefttile_x},
    {"toplefttile_y", CONFIG_INT, &toplefttile_y},
    {"zoomlevel", CONFIG_INT, &zoomlevel},
    {"xvpstart", CONFIG_INT, &xvpstart},
    {"yvpstart", CONFIG_INT, &yvpstart},
    {"showsz", CONFIG_INT, &showsz},
    {"screenrecord", CONFIG_INT, &screenrecord},
    {"killquelt", CONFIG_INT, &killquelt},
    {"cali_lat1", CONFIG_DOUBLE, &cali_lat1},
    {"cali_lat2", CONFIG_DOUBLE, &cali_lat2},
    {"cali_long1", CONFIG_DOUBLE, &cali_long1},
    {"cali_long2", CONFIG_DOUBLE, &cali_long2},
    {"cali_x1", CONFIG_INT, &cali_x1},
    {"cali_x2", CONFIG_INT, &cali_x2},
    {"cali_y1", CONFIG_INT, &cali_y1},
    {"cali_y2", CONFIG_INT, &cali_y2},
    {"mapname", CONFIG_TEXT, mapname},
    {"gpsfifo", CONFIG_TEXT, gpsfifo_name},
};

const ConfigKey *findconfigkey(const char *name)
{
    for (const ConfigKey &k : configkeys)
        if (strcmp(k.name, name) == 0)
            return &k;
    return nullptr;
}

int findconfigvalue(const char *path, const char *key, char *value, size_t size)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    // Lines are read in pieces of at most 254 characters; a longer line is taken as
    // several lines, so a value always fits the reader's 255-byte buffers.
    char piece[255];
    int missing = 1;
    while (missing && fgets(piece, sizeof piece, f))
        if (readerline(piece) && strstr(piece, key))
            missing = 0;
    fclose(f);
    snprintf(value, size, "%s", missing ? "" : readervalue(piece));
    return missing;
}

bool readerline(char *piece)
{
    if (piece[0] == '#')
        return false;
    char *to = piece;
    for (const char *from = piece; *from; from++)
        if (*from != ' ')
            *to++ = *from;
    *to = '\0';
    size_t n = strlen(piece);
    if (n > 0 && piece[n - 1] == '\n')
        piece[n - 1] = '\0';
    // Only A to Z: bytes above 127 stay as they are, whatever the user's locale says.
    for (char *c = piece; *c; c++)
        if (*c >= 'A' && *c <= 'Z')
            *c = (char)(*c - 'A' + 'a');
    return true;
}

const char *readervalue(const char *line)
{
    // A line that names the key but has no "=" gives the empty value; the search stops
    // there as for any line that contains the key.
    const char *eq = strchr(line, '=');
    return eq ? eq + 1 : "";
}

bool readerkeeps(const char *text)
{
    // Line ends would split the line; tabs and carriage returns survive, but a path or
    // name holding one is a typing error the user would not see in the file.
    for (const char *c = text; *c; c++)
        if ((*c >= 'A' && *c <= 'Z') || isspace((unsigned char)*c))
            return false;
    return true;
}

// Numbers are read the same in every locale: the device's files use "." and no grouping.
static locale_t posixlocale()
{
    static locale_t posix = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return posix;
}

int readerint(const char *s)
{
    long v = strtol_l(s, nullptr, 10, posixlocale());
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

double readerdouble(const char *s)
{
    return strtod_l(s, nullptr, posixlocale());
}
