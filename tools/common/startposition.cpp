#include "startposition.h"

#include "launchrules.h"
#include "levels.h"
#include "mercator.h"
#include "textfile.h"

#include "geo/calibration.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

std::string startpositiontext(const Calibration &c, int x, int y)
{
    CalibrationPoints points = {c.x1, c.y1, c.lat1, c.long1, c.x2, c.y2, c.lat2, c.long2};
    // The middle of the pixel: the viewer's start truncates what the position gives back,
    // and a corner could come back as the pixel before it.
    double lat, lon, lat2, lon2;
    pixeltogeo(points, x, y, &lat, &lon);
    pixeltogeo(points, x + 1, y + 1, &lat2, &lon2);
    char text[128];
    snprintf(text, sizeof text, "%lf %lf", (lat + lat2) / 2, (lon + lon2) / 2);
    return text;
}

bool placepixel(const Level &l, double lon, double lat, int *x, int *y)
{
    if (!std::isfinite(lon) || !std::isfinite(lat) || lon < -180 || lon > 180 || lat < -85.06 || lat > 85.06)
        return false;
    double world = std::ldexp(1.0, l.zoom);
    double px = (mercatorx(lon, world) - l.xmin) * l.tilew, py = (mercatory(lat, world) - l.ymin) * l.tileh;
    double width = (double)(l.xmax - l.xmin + 1) * l.tilew, height = (double)(l.ymax - l.ymin + 1) * l.tileh;
    if (!(px >= 0 && px < width && py >= 0 && py < height))
        return false;
    *x = (int)px;
    *y = (int)py;
    return true;
}

// The file is made with O_EXCL, so one that appears meanwhile (the viewer saving a
// position) is not written over either.
static int writenew(const std::string &path, const std::string &text, std::string *why)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST)
        return 1;
    bool written = fd >= 0 && writefully(fd, text.data(), text.size()) == 0 && fsync(fd) == 0;
    int err = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written)
        return 0;
    if (fd >= 0)
        unlink(path.c_str());
    *why = "cannot write " + path + ": " + strerror(err);
    return 2;
}

int writestartposition(const std::string &dir, const std::string &tree, const double *lonlat, std::string *why)
{
    std::string path = dir + "/geopos.txt";
    if (access(path.c_str(), F_OK) == 0)
        return 1;
    std::vector<int> levels = listlevels(dir);
    Level l;
    if (levels.empty() || scanlevel(tree, startlevel(levels), &l, why) != 0)
        return 1; // no level to open on: nothing to say where
    Calibration c = calibrate(l);
    int x = (l.xmax - l.xmin + 1) * l.tilew / 2, y = (l.ymax - l.ymin + 1) * l.tileh / 2;
    if (lonlat)
        placepixel(l, lonlat[0], lonlat[1], &x, &y);
    return writenew(path, startpositiontext(c, x, y), why);
}
