#include "rmcsentence.h"

#include <cmath>
#include <cstdio>

std::string rmcsentence(const RmcFix &fix)
{
    long latq = std::lround(fix.lat * 600000.0), lonq = std::lround(fix.lon * 600000.0);
    int t = fix.seconds;
    char body[160];
    snprintf(body, sizeof body, "GPRMC,%02d%02d%02d.00,A,%02ld%02ld.%04ld,N,%03ld%02ld.%04ld,E,%.1f,%.1f,%s,,,A",
             t / 3600, t / 60 % 60, t % 60, latq / 600000, latq % 600000 / 10000, latq % 10000, lonq / 600000,
             lonq % 600000 / 10000, lonq % 10000, fix.knots, fix.course, fix.date);
    unsigned char sum = 0;
    for (const char *c = body; *c; c++)
        sum ^= (unsigned char)*c;
    char sentence[192];
    snprintf(sentence, sizeof sentence, "$%s*%02X\r\n", body, sum);
    return sentence;
}
