#include "rmcline.h"
#include "rmcsentence.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

enum {
    RMC_FIELDS = 12, // name and eleven fields up to the magnetic variation's side (NMEA 2.0)
    TIME = 1, STATUS, LAT, NS, LON, EW,
    MODE = 12, // NMEA 2.3 on
};

// Autonomous, differential, RTK float, precise and RTK fixed are where the receiver is;
// estimated (dead reckoning), manual, simulator and "not valid" are not.
static const char FIXMODES[] = "ADFPR";

static bool rewritedegrees(std::string *field, int degreedigits, int mostdegrees);

bool checkedsentence(const std::string &s)
{
    size_t n = s.size();
    if (n < 4 || n > NMEA_LONGEST || s[0] != '$' || s[n - 3] != '*')
        return false;
    for (char c : s)
        if (c < 0x20 || c > 0x7e)
            return false;
    std::string hex = s.substr(n - 2);
    if (!isxdigit((unsigned char)hex[0]) || !isxdigit((unsigned char)hex[1]))
        return false;
    unsigned long sum = strtoul(hex.c_str(), nullptr, 16);
    return sum == nmeachecksum(s.substr(1, n - 4));
}

std::string viewerrmc(const std::string &sentence)
{
    if (!checkedsentence(sentence))
        return "";
    std::vector<std::string> f = splitfields(sentence.substr(1, sentence.size() - 4));
    const std::string &name = f[0];
    if (name.size() != 5 || name.compare(2, 3, "RMC") != 0 || !isupper((unsigned char)name[0]) ||
        !isupper((unsigned char)name[1]) || f.size() < RMC_FIELDS)
        return "";
    if (f[TIME].empty() || f[STATUS] != "A" || (f[NS] != "N" && f[NS] != "S") || (f[EW] != "E" && f[EW] != "W"))
        return "";
    if (f.size() > MODE && !f[MODE].empty() && (f[MODE].size() != 1 || !strchr(FIXMODES, f[MODE][0])))
        return "";
    if (!rewritedegrees(&f[LAT], 2, 90) || !rewritedegrees(&f[LON], 3, 180))
        return "";
    std::string body = "GPRMC";
    for (size_t i = 1; i < f.size(); i++)
        body += "," + f[i];
    return nmeasentence(body);
}

std::string voidrmc()
{
    return nmeasentence("GPRMC,,V,,,,,,,,,,N");
}

std::vector<std::string> splitfields(const std::string &body)
{
    std::vector<std::string> fields(1);
    for (char c : body)
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    return fields;
}

// "DDMM.f..." (latitude) or "DDDMM.f..." (longitude) of any number of decimals, degrees
// also without their leading zeros, to exactly degreedigits and four decimals. Works in
// whole ten-thousandths of a minute, so rounding carries into the minutes and degrees
// exactly.
static bool rewritedegrees(std::string *field, int degreedigits, int mostdegrees)
{
    const std::string &t = *field;
    size_t point = t.find('.');
    std::string whole = t.substr(0, point), decimals = point == std::string::npos ? "" : t.substr(point + 1);
    if (whole.size() < 3 || whole.size() > (size_t)degreedigits + 2)
        return false;
    for (char c : whole + decimals)
        if (c < '0' || c > '9')
            return false;
    long degrees = atol(whole.substr(0, whole.size() - 2).c_str());
    long minutes = atol(whole.substr(whole.size() - 2).c_str());
    std::string four = (decimals + "0000").substr(0, 4);
    long units = degrees * 600000 + minutes * 10000 + atol(four.c_str());
    if (decimals.size() > 4 && decimals[4] >= '5')
        units++;
    if (minutes >= 60 || units > (long)mostdegrees * 600000)
        return false;
    char text[48];
    snprintf(text, sizeof text, "%0*ld%02ld.%04ld", degreedigits, units / 600000, units % 600000 / 10000,
             units % 10000);
    *field = text;
    return true;
}
