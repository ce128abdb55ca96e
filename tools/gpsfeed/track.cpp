#include "track.h"
#include "rmcline.h"
#include "trackfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

const double TRACK_METRES = 5.0;
const double TRACK_SECONDS = 60.0;

// A fix waits this long for the GGA of its second, which receivers send before or after it.
static const double GGA_WAIT = 2.0;
static const double EARTH_METRES = 6371000.0;

enum { TIME = 1, LAT = 3, NS, LON, EW, DATE = 9 };

static bool ofkind(const std::string &sentence, const char *kind);
static std::string secondof(const std::string &time);
static bool fixday(const std::string &date, const std::string &time, std::string *day, long long *at);
static double signeddegrees(const std::string &field, const std::string &side);
static bool farenough(const Track *t, double lat, double lon, long long at);
static void keep(Track *t, bool withgga);

void starttrack(Track *t, const std::string &dir) { t->file = opentrackfile(dir); }

void tracksentence(Track *t, const std::string &sentence, double now)
{
    if (t->file)
        choosetrack(t, sentence, now);
}

void tracktick(Track *t, double now)
{
    if (!t->file)
        return;
    duetrack(t, now, false);
    if (!t->points.empty())
        puttrackpoints(t->file, &t->points);
}

void endtrack(Track *t)
{
    if (!t->file)
        return;
    duetrack(t, 0, true);
    puttrackpoints(t->file, &t->points);
    closetrackfile(t->file);
    t->file = nullptr;
}

void choosetrack(Track *t, const std::string &sentence, double now)
{
    if (ofkind(sentence, "GGA")) {
        std::vector<std::string> f = splitfields(sentence.substr(1, sentence.size() - 4));
        t->gga = sentence;
        t->ggasecond = secondof(f[TIME]);
        if (!t->rmc.empty() && t->ggasecond == t->rmcsecond)
            keep(t, true);
        return;
    }
    if (!ofkind(sentence, "RMC"))
        return;
    // The fix before goes alone: its GGA would have come by now.
    if (!t->rmc.empty())
        keep(t, false);
    if (viewerrmc(sentence).empty())
        return;
    std::vector<std::string> f = splitfields(sentence.substr(1, sentence.size() - 4));
    std::string day;
    long long at;
    if (!fixday(f[DATE], f[TIME], &day, &at))
        return;
    double lat = signeddegrees(f[LAT], f[NS]), lon = signeddegrees(f[LON], f[EW]);
    if (!farenough(t, lat, lon, at))
        return;
    t->kept = true;
    t->keptlat = lat;
    t->keptlon = lon;
    t->keptat = at;
    t->rmc = sentence;
    t->rmcday = day;
    t->rmcsecond = secondof(f[TIME]);
    t->rmcat = now;
    if (t->gga.size() && t->ggasecond == t->rmcsecond)
        keep(t, true);
}

void duetrack(Track *t, double now, bool all)
{
    if (!t->rmc.empty() && (all || now - t->rmcat >= GGA_WAIT))
        keep(t, false);
}

static bool ofkind(const std::string &sentence, const char *kind)
{
    return sentence.size() > 6 && sentence.compare(3, 3, kind) == 0 && sentence[6] == ',' &&
           checkedsentence(sentence);
}

// "hhmmss" of "hhmmss.ss": receivers give the GGA and the RMC of one second the same time,
// some with fewer decimals in one of them.
static std::string secondof(const std::string &time) { return time.substr(0, 6); }

// The fix's UTC day and second from the RMC's date (ddmmyy) and time; the card's own
// clock for a receiver that gives no date.
static bool fixday(const std::string &date, const std::string &time, std::string *day, long long *at)
{
    int hh, mm, ss, dd, mo, yy;
    struct tm u = {};
    if (sscanf(time.c_str(), "%2d%2d%2d", &hh, &mm, &ss) != 3 || hh > 23 || mm > 59 || ss > 60)
        return false;
    if (date.size() == 6 && sscanf(date.c_str(), "%2d%2d%2d", &dd, &mo, &yy) == 3 && dd >= 1 && dd <= 31 &&
        mo >= 1 && mo <= 12) {
        u.tm_year = 100 + yy;
        u.tm_mon = mo - 1;
        u.tm_mday = dd;
    } else {
        time_t clock = std::time(nullptr);
        gmtime_r(&clock, &u);
    }
    u.tm_hour = hh;
    u.tm_min = mm;
    u.tm_sec = ss;
    *at = (long long)timegm(&u);
    char text[48];
    snprintf(text, sizeof text, "%04d-%02d-%02d", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday);
    *day = text;
    return true;
}

// A field that viewerrmc has checked: degrees, then minutes with any decimals.
static double signeddegrees(const std::string &field, const std::string &side)
{
    size_t point = field.find('.');
    size_t whole = point == std::string::npos ? field.size() : point;
    double degrees = atof(field.substr(0, whole - 2).c_str()) + atof(field.substr(whole - 2).c_str()) / 60.0;
    return side == "S" || side == "W" ? -degrees : degrees;
}

static bool farenough(const Track *t, double lat, double lon, long long at)
{
    if (!t->kept || at < t->keptat || at - t->keptat >= (long long)TRACK_SECONDS)
        return true;
    const double radian = M_PI / 180.0;
    double north = (lat - t->keptlat) * radian;
    double east = std::remainder(lon - t->keptlon, 360.0) * radian * std::cos((lat + t->keptlat) / 2 * radian);
    return EARTH_METRES * std::hypot(north, east) > TRACK_METRES;
}

// The GGA first: readers of NMEA logs take a GGA and the RMC after it with the same time
// as one point, where an RMC first and its GGA give two.
static void keep(Track *t, bool withgga)
{
    TrackPoint p;
    p.day = t->rmcday;
    p.lines = (withgga ? t->gga + "\r\n" : "") + t->rmc + "\r\n";
    t->points.push_back(p);
    t->rmc.clear();
}
