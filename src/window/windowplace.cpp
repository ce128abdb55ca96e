// Size, position and title of the desktop window.
#include "window/windowplace.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int parsescale(const char *text, int *scale)
{
    if (text == nullptr || *text == '\0') {
        *scale = defaultscale;
        return 0;
    }
    // The second character must be the end, so one digit from 1 to 4 passes; "0", "12" and "2x"
    // return -1 with *scale untouched.
    if (text[0] < '1' || text[0] > '0' + largestscale || text[1] != '\0')
        return -1;
    *scale = text[0] - '0';
    return 0;
}

int fitscale(int scale, int width, int height, int roomwidth, int roomheight)
{
    // 800 x 600 at scale 3 in a room of 1920 x 1080 is 2400 wide, at 2 still 1200 high, so 1 is
    // returned even if that does not fit either. The products are long long so that they cannot
    // overflow an int.
    while (scale > 1 &&
           ((long long)width * scale > roomwidth || (long long)height * scale > roomheight))
        scale--;
    return scale < 1 ? 1 : scale;
}

int readwindowplace(const char *path, int *x, int *y)
{
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    char text[64] = "";
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    if (n == sizeof text - 1)
        return -1; // no position is that long
    text[n] = '\0';
    // Collected here first, so that x and y stay as they were when the second number is bad.
    int place[2];
    const char *at = text;
    for (int &p : place) {
        char *end = nullptr;
        // strtol reports overflow only through errno and never clears it.
        errno = 0;
        long v = strtol(at, &end, 10);
        if (end == at || errno != 0 || v < INT_MIN || v > INT_MAX)
            return -1;
        p = (int)v;
        at = end;
    }
    while (isspace((unsigned char)*at))
        at++;
    if (*at != '\0')
        return -1;
    *x = place[0];
    *y = place[1];
    return 0;
}

int writewindowplace(const char *path, int x, int y)
{
    // Written beside the file and renamed over it, so that a reader never finds half.
    std::string fresh = std::string(path) + ".new";
    FILE *f = fopen(fresh.c_str(), "w");
    if (f == nullptr)
        return -1;
    bool whole = fprintf(f, "%d %d\n", x, y) > 0;
    if (fclose(f) != 0 || !whole || rename(fresh.c_str(), path) != 0) {
        // remove may change errno, and the caller reports the error of the write.
        int saved = errno;
        remove(fresh.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

void windowtitle(char *title, size_t size, const char *mapname, int zoomlevel)
{
    std::string name;
    // The cast keeps bytes from 0x80 up, so UTF-8 names survive where char is signed.
    for (const char *c = mapname; *c != '\0'; c++)
        if ((unsigned char)*c >= ' ' && *c != 0x7F)
            name += *c;
    if (name.empty())
        snprintf(title, size, "karvo: zoom level %d", zoomlevel);
    else
        snprintf(title, size, "karvo: %s, zoom level %d", name.c_str(), zoomlevel);
}
