// karvo-tap: touches the headless viewer through its touchscreen FIFO, as a finger would.
//
// The viewer acts on every record it takes and drops what a drain finds, so a press and
// its release written together, once the viewer waits for a touch, are one touch: the
// wait takes the press and the drain after it (the touch mark, a menu's pause) the
// release. A press written while the viewer is busy would be drained, so every touch
// starts only once the probes of the lockstep driver show the viewer waiting.
#include "lockstep.h"
#include "numberarg.h"
#include "textfile.h"
#include "usage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char USAGE[] =
    "usage: karvo-tap FIFO X Y [--drag X2 Y2] [--hold SECONDS] [--screen FILE] [--timeout SECONDS]\n";
static const char ABOUT[] =
    "Touches the headless viewer whose touchscreen is FIFO at screen pixel X Y once the\n"
    "viewer waits for a touch: a press and its release together, which the viewer acts on\n"
    "once, as after a finger's tap.\n"
    "  --hold SECONDS  the release SECONDS after the press; the viewer acts on both\n"
    "  --drag X2 Y2    press at X Y, move to X2 Y2 (a pen-down record every 20 ms, at most\n"
    "                  8 pixels apart; --hold gives the time the move takes), release there\n"
    "  --screen FILE   then wait for the next frame: until the screen file FILE has changed\n"
    "                  and the viewer waits for a touch again (or has ended)\n"
    "  --timeout S     how long to wait for the viewer each time (default 10 s); status 1\n"
    "                  with one line when it does not come\n";

// Screen pixels as the touchscreen's 16-bit fields hold them.
static const int MAXPIXEL = 32767;
// The largest screen file a headless viewer makes: 8192 rows of at most 64 KB.
static const off_t SCREENMAX = 8192L * 65536;
static const double SAMPLE = 0.02; // the pen-down records of a move, as a driver samples
static const int STEP = 8;         // the farthest two records of a move lie apart

struct Tap {
    const char *fifo = nullptr, *screen = nullptr;
    int x = 0, y = 0, x2 = 0, y2 = 0;
    bool drag = false, held = false;
    double hold = 0, timeout = 10;
};

static int parseargs(int argc, char **argv, Tap *t);
static bool parseposition(const char *x, const char *y, int *px, int *py);
static bool parseseconds(const char *text, double *seconds);
static bool waitviewer(int *fd, const Tap &t, bool orended);
static bool viewerreads(int *fd, const char *fifo);
static bool writerecords(int fd, const std::vector<int16_t> &records);
static std::vector<int16_t> record(int pen, int x, int y);
static bool touch(int fd, const Tap &t);
static bool waitnextframe(int *fd, const Tap &t, const std::string &before);
static int openfifo(const char *fifo);
static bool readscreen(const char *path, std::string *bytes);

int main(int argc, char **argv)
{
    if (answerhelp(argc, argv, USAGE, ABOUT))
        return 0;
    Tap t;
    int wrong = parseargs(argc, argv, &t);
    if (wrong)
        return wrong;
    int fd = openfifo(t.fifo);
    if (fd < 0) {
        fprintf(stderr, "karvo-tap: cannot open %s: %s\n", t.fifo,
                errno == EINVAL ? "not a FIFO (the viewer's touchscreen is one)" : strerror(errno));
        return 1;
    }
    std::string before;
    if (t.screen && !readscreen(t.screen, &before)) {
        close(fd);
        return 1;
    }
    if (!waitviewer(&fd, t, false)) {
        fprintf(stderr, "karvo-tap: no viewer waited for a touch on %s within %g s\n", t.fifo, t.timeout);
        return 1;
    }
    if (t.screen && !readscreen(t.screen, &before))
        return 1;
    if (!touch(fd, t)) {
        fprintf(stderr, "karvo-tap: cannot write to %s: %s\n", t.fifo, strerror(errno));
        return 1;
    }
    bool framed = !t.screen || waitnextframe(&fd, t, before);
    close(fd);
    return framed ? 0 : 1;
}

static int parseargs(int argc, char **argv, Tap *t)
{
    if (argc < 4) {
        fputs(USAGE, stderr);
        return 2;
    }
    t->fifo = argv[1];
    if (!parseposition(argv[2], argv[3], &t->x, &t->y))
        return 2;
    for (int i = 4; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--drag" && i + 2 < argc) {
            t->drag = true;
            if (!parseposition(argv[i + 1], argv[i + 2], &t->x2, &t->y2))
                return 2;
            i += 2;
        } else if ((a == "--hold" || a == "--timeout") && i + 1 < argc) {
            if (!parseseconds(argv[++i], a == "--hold" ? &t->hold : &t->timeout)) {
                fprintf(stderr, "karvo-tap: bad %s '%s' (seconds, up to 3600)\n", a.c_str(), argv[i]);
                return 2;
            }
            t->held = t->held || a == "--hold";
        } else if (a == "--screen" && i + 1 < argc) {
            t->screen = argv[++i];
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    return 0;
}

static bool parseposition(const char *x, const char *y, int *px, int *py)
{
    if (parsenumberarg(x, 0, MAXPIXEL, px) == 0 && parsenumberarg(y, 0, MAXPIXEL, py) == 0)
        return true;
    fprintf(stderr, "karvo-tap: bad position '%s %s' (screen pixels from 0)\n", x, y);
    return false;
}

static bool parseseconds(const char *text, double *seconds)
{
    char *end = nullptr;
    errno = 0;
    double s = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(s >= 0 && s <= 3600))
        return false;
    *seconds = s;
    return true;
}

// Until the viewer waits for a touch, or (orended) nothing but this tool has the FIFO
// open any more; false after the timeout. Probes go only into an empty FIFO, so after
// the touch's own records.
static bool waitviewer(int *fd, const Tap &t, bool orended)
{
    double end = monotonic() + t.timeout, asked = monotonic();
    TouchProbe probe;
    probe.fd = *fd;
    while (monotonic() < end) {
        if (queuedbytes(*fd) == 0 && probeseeswait(&probe, false))
            return true;
        if (orended && monotonic() - asked > 0.2) {
            asked = monotonic();
            if (!viewerreads(fd, t.fifo))
                return true;
            probe.fd = *fd;
        }
        sleepfor(0.001);
    }
    takebackprobe(*fd);
    return false;
}

// Whether another process still reads the FIFO: opening it for writing alone fails
// without a reader, so this tool's own descriptor is closed for the question and opened
// again (what is queued stays while the viewer holds the FIFO).
static bool viewerreads(int *fd, const char *fifo)
{
    close(*fd);
    int w = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    bool reads = w >= 0 || errno != ENXIO;
    if (w >= 0)
        close(w);
    *fd = openfifo(fifo);
    return reads && *fd >= 0;
}

static std::vector<int16_t> record(int pen, int x, int y)
{
    return {(int16_t)pen, (int16_t)x, (int16_t)y, 0};
}

// One write: a FIFO takes up to PIPE_BUF bytes at once, so the viewer finds them together.
static bool writerecords(int fd, const std::vector<int16_t> &records)
{
    size_t n = records.size() * sizeof(int16_t);
    return write(fd, records.data(), n) == (ssize_t)n;
}

static bool touch(int fd, const Tap &t)
{
    if (!t.drag && !t.held) {
        std::vector<int16_t> tap = record(1, t.x, t.y), up = record(0, t.x, t.y);
        tap.insert(tap.end(), up.begin(), up.end());
        return writerecords(fd, tap);
    }
    if (!writerecords(fd, record(1, t.x, t.y)))
        return false;
    if (!t.drag) {
        sleepfor(t.hold);
        return writerecords(fd, record(0, t.x, t.y));
    }
    int dx = t.x2 - t.x, dy = t.y2 - t.y;
    int steps = std::max(1, (std::max(std::abs(dx), std::abs(dy)) + STEP - 1) / STEP);
    if (t.held)
        steps = std::max(steps, (int)(t.hold / SAMPLE));
    for (int i = 1; i <= steps; i++) {
        sleepfor(t.held ? t.hold / steps : SAMPLE);
        int x, y;
        movepoint(t.x, t.y, t.x2, t.y2, i, steps, &x, &y);
        if (!writerecords(fd, record(1, x, y)))
            return false;
    }
    return writerecords(fd, record(0, t.x2, t.y2));
}

// The screen file changed from before, then the viewer waits again or has ended.
static bool waitnextframe(int *fd, const Tap &t, const std::string &before)
{
    double end = monotonic() + t.timeout;
    std::string now;
    bool readable;
    while ((readable = readscreen(t.screen, &now)) && now == before) {
        if (monotonic() > end) {
            fprintf(stderr, "karvo-tap: %s did not change within %g s\n", t.screen, t.timeout);
            return false;
        }
        sleepfor(0.005);
    }
    if (!readable)
        return false; // said why
    if (!waitviewer(fd, t, true)) {
        fprintf(stderr, "karvo-tap: the viewer did not wait for a touch again within %g s\n", t.timeout);
        return false;
    }
    return true;
}

// The touchscreen FIFO for reading and writing, so that no open waits for the viewer; -1
// (errno, EINVAL when it is no FIFO: a file there would be written into).
static int openfifo(const char *fifo)
{
    struct stat st;
    if (stat(fifo, &st) == 0 && !S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The screen file's bytes ("" while there is none yet); false, with the line saying why,
// when it is anything but a regular file of a screen's size at most: a FIFO would hold the
// tool past its timeout, a device never end.
static bool readscreen(const char *path, std::string *bytes)
{
    bytes->clear();
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= SCREENMAX;
    if (!ok)
        fprintf(stderr, "karvo-tap: %s is not a screen file (a regular file of at most %lld bytes)\n", path,
                (long long)SCREENMAX);
    bytes->resize(ok ? (size_t)st.st_size : 0);
    readfully(fd, bytes);
    close(fd);
    return ok;
}
