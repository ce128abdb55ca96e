/*
 * Formats a fix as a sentence body, then frames it with "$", the checksum as two hex digits and a
 * line end.
 */
#include "rmcsentence.h"

#include <cmath>
#include <cstdio>

std::string rmcsentence(const RmcFix &fix)
{
    // A degree is 600000 units: 47.93 becomes 28758000, which splits into 47 degrees, 55 minutes
    // and 8000, printed as 4755.8000.
    long latq = std::lround(fix.lat * 600000.0), lonq = std::lround(fix.lon * 600000.0);
    int t = fix.seconds;
    char body[160];
    snprintf(body, sizeof body, "GPRMC,%02d%02d%02d.00,A,%02ld%02ld.%04ld,N,%03ld%02ld.%04ld,E,%.1f,%.1f,%s,,,A",
             t / 3600, t / 60 % 60, t % 60, latq / 600000, latq % 600000 / 10000, latq % 10000, lonq / 600000,
             lonq % 600000 / 10000, lonq % 10000, fix.knots, fix.course, fix.date);
    return nmeasentence(body) + "\r\n";
}

unsigned char nmeachecksum(const std::string &body)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= (unsigned char)c;
    return sum;
}

std::string nmeasentence(const std::string &body)
{
    char tail[4];
    snprintf(tail, sizeof tail, "*%02X", nmeachecksum(body));
    return "$" + body + tail;
}
