/*
 * Turns argument text into range-checked numbers; a size is split at its first "x" and both halves
 * go through the same parser.
 */
#include "numberarg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

int parsenumberarg(const char *text, int lo, int hi, int *value)
{
    if (*text < '0' || *text > '9')
        return 1;
    // strtol reports overflow through errno, which it never clears.
    errno = 0;
    char *end;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return 1;
    *value = (int)v;
    return 0;
}

int parsesizearg(const char *text, int most, int *w, int *h)
{
    const char *x = strchr(text, 'x');
    if (!x)
        return 1;
    std::string width(text, x);
    return parsenumberarg(width.c_str(), 1, most, w) == 0 && parsenumberarg(x + 1, 1, most, h) == 0 ? 0 : 1;
}
