// karvo-touchfeed: the card's touch feeder. Reads a kernel touchscreen (evdev) and writes
// what it reports into the viewer's touch FIFO as the records the viewer reads from its
// own device: one pen-down record a frame while the pen is down, at the screen pixel of
// the reading, and one pen-up record at the last pixel when it lifts. The viewer is
// pointed at the FIFO with KARVO_TSDEV. The program sleeps in poll(2) between the
// device's events; it never ends by itself, only on SIGTERM or SIGINT, removing the FIFO
// when it made it. With --calibrate it writes a calibration file instead.
#include "numberarg.h"
#include "stopsignals.h"
#include "touchfeed/calibrate.h"
#include "touchfeed/evdev.h"
#include "touchfeed/events.h"
#include "touchfeed/mapping.h"
#include "touchfeed/records.h"
#include "touchfeed/screen.h"
#include "textfile.h"
#include "usage.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <time.h>

static const char USAGE[] =
    "usage: karvo-touchfeed DEVICE FIFO [--screen WxH] [--calibration FILE] [--swap-xy] [--invert-x] [--invert-y]\n"
    "       karvo-touchfeed --calibrate DEVICE FILE [--screen WxH]\n";
static const char ABOUT[] =
    "Reads the kernel touchscreen DEVICE (/dev/input/eventN, or auto: the first touchscreen\n"
    "there) and writes the viewer's 8-byte touch records into FIFO: one with the pen down\n"
    "for every report while it is down, one with the pen up when it lifts. Positions are\n"
    "the device's ranges stretched onto the screen (--screen, default the framebuffer's\n"
    "size or 480x272), turned by --swap-xy, --invert-x and --invert-y; or the transform\n"
    "of a calibration file (seven numbers a b c d e f s: x = (a*X + b*Y + c) / s,\n"
    "y = (d*X + e*Y + f) / s, maybe followed by the screen's width and height). FIFO is\n"
    "made with mode 0600 when missing, and then removed at the end. The device is taken\n"
    "for the feeder alone unless --no-grab is given. A device that goes away is looked\n"
    "for again every second. For a stand-in that is no evdev node (a FIFO or a unix\n"
    "socket of input_event records), --ranges XMIN,XMAX,YMIN,YMAX[,PMIN,PMAX] gives its\n"
    "ranges.\n"
    "--calibrate shows five targets on the framebuffer, one after the other, takes a\n"
    "press on each, writes FILE and checks the result on a sixth target.\n";

// Filled by parseargs before the device or the FIFO is opened. main keeps it for the whole run,
// since Feed points at the device in it.
struct Options {
    Device device;
    // With --calibrate the second name on the command line lands here too, and is then the
    // calibration file to write, not a FIFO.
    std::string fifo;
    std::string calibration;
    Mapping mapping;
    bool sized = false;
    bool calibrate = false;
};

// What takeone needs to turn an event into a record. readdevice hands it through as a void
// pointer, so state, mapping and FIFO need no globals.
struct Feed {
    TouchState state;
    Mapping mapping;
    Fifo fifo;
    Device *device = nullptr;
    // Set once before each readdevice, so that the records coming from one read carry the same
    // time.
    double now = 0;
};

static int parseargs(int argc, char **argv, Options *o);
static int parseranges(const char *text, Device *d);
static void takeone(const struct input_event &e, void *arg);
static void send(Feed *f, Report r, int rawx, int rawy);

int main(int argc, char **argv)
{
    Options o;
    int r = parseargs(argc, argv, &o);
    if (r >= 0)
        return r;
    if (!o.sized)
        framebuffersize(&o.mapping.width, &o.mapping.height);
    if (o.calibrate)
        return calibrate(&o.device, o.mapping, o.fifo);
    Feed f;
    f.mapping = o.mapping;
    f.device = &o.device;
    std::string why;
    if (openfifo(&f.fifo, o.fifo, &why) != 0) {
        fprintf(stderr, "karvo-touchfeed: %s\n", why.c_str());
        return 1;
    }
    sigset_t waiting = catchstop();
    Device &d = o.device;
    while (!stoprequested) {
        double now = monotonicseconds();
        tenddevice(&d, &f.state, now);
        // The ranges may be known only once the device has opened, and another node may answer
        // after a loss, so they are copied while it is open. The rest of f.mapping stays as
        // parsed.
        if (d.fd >= 0) {
            f.mapping.x = d.x;
            f.mapping.y = d.y;
        }
        struct pollfd p = {d.fd, POLLIN, 0};
        // Nothing to do but wait while the device is there: no timer at rest.
        struct timespec t = {0, 0};
        if (d.fd < 0) {
            // Rounded up, so that the sleep does not end just short of due and spin. With 0.2504 s
            // left, 250.4 becomes 251 ms and t is 0 s and 251000000 ns; 1000 ms gives 1 s and 0
            // ns, which keeps the nanoseconds below a full second, as ppoll demands.
            double ms = std::ceil((d.due - now) * 1000.0);
            ms = ms < 0 ? 0 : ms > 1000 ? 1000 : ms;
            t = {(time_t)(ms / 1000), (long)std::fmod(ms, 1000.0) * 1000000L};
        }
        // With the device closed no descriptor is passed and ppoll is a plain sleep. The mask in
        // waiting holds only during the call and is put in place in one step with the sleep, so a
        // signal it lets through ends the wait even when it was already pending.
        int ready = ppoll(&p, d.fd >= 0 ? 1 : 0, d.fd >= 0 ? nullptr : &t, &waiting);
        if (ready <= 0)
            continue;
        f.now = monotonicseconds();
        // When the device is lost during a touch no lifting event will come, so the pen-up is made
        // here from the last reading. It has to happen before tenddevice opens the device again,
        // as that resets the state and forgets that the pen was down.
        if (!readdevice(&d, takeone, &f, f.now)) {
            int x = 0, y = 0;
            Report up = liftpen(&f.state, &x, &y);
            send(&f, up, x, y);
        }
    }
    closedevice(&d);
    // Only a FIFO made here goes; one that was there before stays as it was.
    closefifo(&f.fifo);
    return 0;
}

// The callback readdevice calls for each whole event. Events inside a frame give REPORT_NONE,
// which send drops, so a frame of several events writes at most one record.
static void takeone(const struct input_event &e, void *arg)
{
    Feed *f = (Feed *)arg;
    int x = 0, y = 0;
    Report r = takedeviceevent(f->device, &f->state, e, &x, &y);
    send(f, r, x, y);
}

static void send(Feed *f, Report r, int rawx, int rawy)
{
    if (r == REPORT_NONE)
        return;
    int x, y;
    maptoscreen(f->mapping, rawx, rawy, &x, &y);
    writerecord(&f->fifo, r == REPORT_DOWN ? 1 : 0, x, y, f->now);
}

// Returns -1 when o is ready to use, else the status to exit with: from this function's own
// checks, 2 for a bad command line and 1 for a calibration file that cannot be used.
static int parseargs(int argc, char **argv, Options *o)
{
    int answered = answerargs(argc, argv, 2, 14, USAGE, ABOUT);
    if (answered >= 0)
        return answered;
    int first = 1;
    if (strcmp(argv[1], "--calibrate") == 0) {
        o->calibrate = true;
        first = 2;
    }
    if (argc - first < 2 || argv[first][0] == '-' || argv[first + 1][0] == '-') {
        fputs(USAGE, stderr);
        return 2;
    }
    o->device.name = argv[first];
    o->fifo = argv[first + 1];
    bool turned = false;
    for (int i = first + 2; i < argc; i++) {
        std::string a = argv[i];
        // Null for the last argument; an option that needs a value then matches no branch and ends
        // in the usage text.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--swap-xy" || a == "--invert-x" || a == "--invert-y") {
            (a == "--swap-xy" ? o->mapping.swapxy : a == "--invert-x" ? o->mapping.invertx : o->mapping.inverty) = true;
            turned = true;
        } else if (a == "--no-grab") {
            o->device.grab = false;
        } else if (a == "--screen" && value) {
            if (parsesizearg(value, 32767, &o->mapping.width, &o->mapping.height) != 0) {
                fprintf(stderr, "karvo-touchfeed: bad screen size '%s' (WIDTHxHEIGHT)\n", value);
                return 2;
            }
            o->sized = true;
            i++;
        } else if (a == "--calibration" && value && !o->calibrate) {
            o->calibration = value;
            i++;
        } else if (a == "--ranges" && value) {
            if (parseranges(value, &o->device) != 0) {
                fprintf(stderr, "karvo-touchfeed: bad ranges '%s' (XMIN,XMAX,YMIN,YMAX[,PMIN,PMAX])\n", value);
                return 2;
            }
            i++;
        } else {
            fputs(USAGE, stderr);
            return 2;
        }
    }
    if (!o->calibration.empty()) {
        // The file's transform takes the readings as the device gives them.
        if (turned) {
            fputs("karvo-touchfeed: --calibration turns the readings itself: no --swap-xy, --invert-x or --invert-y\n",
                  stderr);
            return 2;
        }
        std::string text = readtextfile(o->calibration), why;
        if (text.empty() || parsecalibration(text, &o->mapping, &why) != 0) {
            fprintf(stderr, "karvo-touchfeed: %s: %s\n", o->calibration.c_str(),
                    text.empty() ? "cannot be read, or is empty" : why.c_str());
            return 1;
        }
    }
    return -1;
}

// "0,4095,0,4095" leaves n at 4 and the device without pressure; five numbers, or a maximum not
// above its minimum, are refused. d is changed only after the checks have passed.
static int parseranges(const char *text, Device *d)
{
    long v[6];
    int n = 0;
    const char *p = text;
    while (n < 6) {
        char *end = nullptr;
        v[n] = strtol(p, &end, 10);
        // end == p means no number was there, as after a closing comma. The bound makes each value
        // fit an int, and the difference of two, at most 2000000000, as well; numbers too large
        // for strtol come back as the limits of long and fail here too.
        if (end == p || v[n] < -1000000000L || v[n] > 1000000000L)
            return 1;
        n++;
        if (*end == '\0')
            break;
        if (*end != ',')
            return 1;
        p = end + 1;
    }
    if ((n != 4 && n != 6) || v[1] <= v[0] || v[3] <= v[2] || (n == 6 && v[5] <= v[4]))
        return 1;
    // Keeps askranges from replacing these ranges with the device's own, and lets tenddevice
    // accept a node that is not evdev.
    d->given = true;
    d->x = {(int)v[0], (int)v[1]};
    d->y = {(int)v[2], (int)v[3]};
    d->haspressure = n == 6;
    if (n == 6)
        d->pressure = {(int)v[4], (int)v[5]};
    return 0;
}
