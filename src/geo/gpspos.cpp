// Averaging GPS samples, centring the view on a position, and the position file that
// carries the screen centre from one zoom level's process to the next.
#include "geo/gpspos.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "config/settings.h"
#include "device/fbrender.h"
#include "draw/text.h"
#include "device/touch.h"
#include "geo/calibration.h"
#include "geo/nmea.h"

static const char GEOPOSFILE[] = "./geopos.txt";
static const char GEOPOSTEMP[] = "./geopos.txt.tmp";

enum {
    MAX_SAMPLES = 10,
    LINE_BUFFER = 256,
    // Without a feeder (a desktop, a feeder that failed) the FIFO is missing, or there and
    // written by nobody: a sample waits this long for its first bytes, trying a FIFO that
    // cannot be opened every 100 ms, and is then given up with the samples after it, which
    // count as invalid. Incomplete reads are retried at once and start the wait again:
    // a writer is there.
    GPS_WAIT_MS = 2500,
    FIFO_OPEN_PAUSE_US = 100000,
};

static bool takegpsline(char *line);
static double monotonicms();
static bool isfifo(const char *path);
static void showsample(double lon, double lat, int y);

double meanvalue(const double *values, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; i++)
        sum += values[i];
    return sum / (double)n;
}

// A sample is stored at the index of the valid count, so an invalid one is overwritten
// by the next and the first count entries are exactly the valid samples. The slots start
// at 0.0: a rejected sentence shows whatever the slot held before, never stray memory.
int avggps(int n, double *lon, double *lat)
{
    if (n > MAX_SAMPLES)
        return 1;
    double lons[MAX_SAMPLES] = {};
    double lats[MAX_SAMPLES] = {};
    int valid = 0;
    int y = 10;
    bool nofeeder = false;
    for (int i = 0; i < n; i++) {
        char line[LINE_BUFFER] = "";
        if (!nofeeder)
            nofeeder = !takegpsline(line);
        if (debug)
            fprintf(stderr, "NMEA: %s\n", line);
        int rejected = process_nmea_rmc(line, &lons[valid], &lats[valid]);
        if (debug)
            fprintf(stderr, "Lat/Long: %f/%f \n", lats[valid], lons[valid]);
        if (debug == 2)
            showsample(lons[valid], lats[valid], y);
        // Zero values mean the receiver had no fix; this also rejects positions within
        // 0.05 degrees of the equator or the prime meridian.
        if (rejected == 0 && lons[valid] > 0.05 && lats[valid] > 0.05)
            valid++;
        y += 10;
    }
    *lon = meanvalue(lons, valid);
    *lat = meanvalue(lats, valid);
    fprintf(stderr, "%d of %d evaluations are ok", valid, n);
    fprintf(stderr, "\nLONGITUDE: %f\n", *lon);
    fprintf(stderr, "LATITUDE: %f\n", *lat);
    return 0;
}

void centringpause()
{
    usleep(250000);
    drain_ts();
}

// The view is not redrawn here: the map loop clamps the new origin and draws it.
int gpspos(int mode)
{
    if (mode == 1)
        centringpause();

    double lat = 0.0, lon = 0.0;
    if (mode == 1)
        avggps(5, &lon, &lat);
    // Without a usable position file there is nothing to centre on: a missing file and a
    // first line without two numbers both start the view at the map's top-left corner.
    if (mode == 2 && readgeoposfile(&lat, &lon) != 0) {
        xvp = 0;
        yvp = 0;
        return 0;
    }

    int x = 0, y = 0;
    geotoxy(lat, lon, &x, &y);
    xvp = x - ScreenWidth / 2;
    yvp = y - ScreenHeight / 2;
    return 0;
}

// The file is replaced, never emptied: the text goes to a temporary file beside it, is
// flushed to the card and only then renamed over the old one, so a save that fails at
// any step (a full card, an I/O error, a file-size limit) leaves the old position as it
// was. A stale temporary file from a power cut is simply written over by the next save.
// A symbolic link at the path is replaced by a plain file, like any other old file.
int write_geopos_to_file(double lat, double lon)
{
    // An unusable calibration gives no number; saving it would lose the good position.
    if (!std::isfinite(lat) || !std::isfinite(lon)) {
        fprintf(stderr, "position %f %f is not finite; %s left as it was\n", lat, lon, GEOPOSFILE);
        return 1;
    }
    int fd = open(GEOPOSTEMP, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    FILE *file = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) {
            close(fd);
            unlink(GEOPOSTEMP);
        }
        fprintf(stderr, "error opening %s for writing\n", GEOPOSFILE);
        return 1;
    }
    bool written = fprintf(file, "%lf %lf", lat, lon) >= 0 && fflush(file) == 0 && fsync(fd) == 0;
    bool closed = fclose(file) == 0;
    if (!written || !closed) {
        unlink(GEOPOSTEMP);
        fprintf(stderr, "error writing to file %s\n", GEOPOSFILE);
        return 1;
    }
    // The old path cannot take the new file (a folder in its place): as when it cannot be
    // opened for writing.
    if (rename(GEOPOSTEMP, GEOPOSFILE) != 0) {
        unlink(GEOPOSTEMP);
        fprintf(stderr, "error opening %s for writing\n", GEOPOSFILE);
        return 1;
    }
    return 0;
}

int readgeoposfile(double *lat, double *lon)
{
    *lat = 0.0;
    *lon = 0.0;
    FILE *file = fopen(GEOPOSFILE, "r");
    if (file == nullptr) {
        fprintf(stderr, "Error reading from geoposfile %s\n", GEOPOSFILE);
        return 1;
    }
    char text[255];
    int numbers = 0;
    if (fgets(text, sizeof text, file) != nullptr) {
        double a = 0.0, b = 0.0;
        numbers = sscanf(text, "%lf %lf", &a, &b);
        if (numbers == 2) {
            *lat = a;
            *lon = b;
        }
        if (debug)
            fprintf(stderr, "Lat/Long from geoposfile: %f/%f\n", *lat, *lon);
    }
    fclose(file);
    return numbers == 2 ? 0 : 1;
}

// Reads until a whole line arrives. Only a failed open empties the line, so a sentinel
// text that survives tells an incomplete read from a FIFO that cannot be opened. A path
// that is no FIFO (a regular file, a directory) answers every open at once, and the same
// incomplete read would come back for ever: it is tried like a FIFO that cannot be
// opened. False, with one line that says why, when nothing came within GPS_WAIT_MS.
static bool takegpsline(char *line)
{
    double start = monotonicms();
    const char *reason = "no process writes it";
    for (int left; (left = (int)(start + GPS_WAIT_MS - monotonicms())) > 0;) {
        line[0] = '\n';
        line[1] = '\0';
        int result = readgpsfifowithin(line, left);
        if (result == 0)
            return true;
        int why = errno;
        if (result == 3) {
            reason = "no process writes it";
            break;
        }
        if (line[0] != '\0' && isfifo(gpsfifo_name)) {
            start = monotonicms();
            continue;
        }
        reason = line[0] == '\0' ? strerror(why) : "no whole line in it";
        usleep(FIFO_OPEN_PAUSE_US);
    }
    fprintf(stderr, "GPS: no NMEA from the FIFO \"%s\" within %.1f s (%s); is karvo-gpsfeed running?\n", gpsfifo_name,
            GPS_WAIT_MS / 1000.0, reason);
    line[0] = '\0'; // rejected by the parser
    return false;
}

static double monotonicms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static bool isfifo(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

static void showsample(double lon, double lat, int y)
{
    char text[256];
    snprintf(text, sizeof text, "Long/Lat: %f/%f", lon, lat);
    FbRender_BlitText(20, y, 0x0000, 0xFFFF, text);
    FbRender_Flush();
    sleep(1);
}
