/*
 * Keeps one input device open and cuts its byte stream into whole input_event records for a
 * callback. A caller alternates tenddevice, which opens the device when it is closed and due, with
 * readdevice, called once poll reports something to read; a failure in either leaves the device
 * closed and the next try a second ahead. Device holds the connection and the ranges, TouchState
 * what the touches are. Opening resets the TouchState, and resyncdevice fills it from the kernel
 * both then and after dropped events.
 */
#include "evdev.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

const char *INPUT_DIR = "/dev/input";

static const double RETRY_SECONDS = 1.0;

static int opennode(const std::string &path);
static bool askranges(Device *d, TouchState *s);
static void lose(Device *d, double now, const char *why);
static bool hasbit(const unsigned long *bits, int bit);
static bool istouchscreen(int fd);

// due starts at 0, so the first call tries at once. now must come from the same clock as the time
// given to readdevice, since both set due from it.
bool tenddevice(Device *d, TouchState *s, double now)
{
    if (d->fd >= 0 || now < d->due)
        return false;
    // Searched anew on each try, as a device plugged in again may come back under another event
    // number.
    d->path = d->name == "auto" ? findtouchscreen(INPUT_DIR) : d->name;
    const char *why = nullptr;
    int fd = -1;
    if (d->path.empty()) {
        why = "no touchscreen";
    } else {
        fd = opennode(d->path);
        if (fd < 0)
            why = strerror(errno);
    }
    if (why) {
        if (!d->faulted)
            fprintf(stderr, "karvo-touchfeed: %s: %s; trying again every second\n", d->name.c_str(), why);
        d->faulted = true;
        d->due = now + RETRY_SECONDS;
        return false;
    }
    d->fd = fd;
    // Part of a record left from an earlier stream must not be joined to the first bytes of this
    // one.
    d->have = 0;
    int version = 0;
    d->evdev = ioctl(fd, EVIOCGVERSION, &version) == 0;
    *s = TouchState();
    // Comes after the reset of s, since askranges notes in s whether the device has a key and
    // slots.
    if (d->evdev && !askranges(d, s)) {
        lose(d, now, "no absolute X and Y");
        return false;
    }
    if (!d->given && !d->evdev) {
        lose(d, now, "no evdev node (--ranges gives the ranges of a stand-in)");
        return false;
    }
    // Must precede resyncdevice, which asks for the pressure only when haspressure is set.
    s->haspressure = d->haspressure;
    s->pressure = d->pressure;
    if (d->evdev) {
        resyncdevice(d, s);
        if (d->grab && ioctl(fd, EVIOCGRAB, (void *)1) != 0)
            fprintf(stderr, "karvo-touchfeed: %s: cannot take it for itself (%s); a console may see the touches too\n",
                    d->path.c_str(), strerror(errno));
    }
    // An evdev node is back once it opens; a stand-in once records come.
    if (d->faulted && d->evdev) {
        fprintf(stderr, "karvo-touchfeed: %s: back\n", d->path.c_str());
        d->faulted = false;
    }
    return true;
}

bool readdevice(Device *d, void (*take)(const struct input_event &, void *), void *arg, double now)
{
    if (d->fd < 0)
        return false;
    // Whole events only come from an evdev node; a stand-in's may come in pieces.
    unsigned char bytes[64 * sizeof(struct input_event)];
    // have is less than one record, so the bytes carried over leave room for at least 63 whole
    // ones. Reading in behind them completes a split record.
    memcpy(bytes, d->partial, d->have);
    ssize_t n = read(d->fd, bytes + d->have, sizeof bytes - d->have);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0) {
        lose(d, now, n == 0 ? "end of data" : strerror(errno));
        return false;
    }
    if (d->faulted) {
        fprintf(stderr, "karvo-touchfeed: %s: back\n", d->path.c_str());
        d->faulted = false;
    }
    size_t total = d->have + (size_t)n, used = 0;
    // With 24-byte records, 10 bytes carried over and 50 read make 60: two events are taken, and
    // the last 12 bytes wait in partial for the next call.
    for (; total - used >= sizeof(struct input_event); used += sizeof(struct input_event)) {
        struct input_event e;
        // Copied out, because the byte buffer need not be aligned for the struct.
        memcpy(&e, bytes + used, sizeof e);
        take(e, arg);
    }
    d->have = total - used;
    memcpy(d->partial, bytes + used, d->have);
    return true;
}

Report takedeviceevent(const Device *d, TouchState *s, const struct input_event &e, int *x, int *y)
{
    bool resync = false;
    Report r = takeevent(s, e, x, y, &resync);
    if (resync)
        resyncdevice(d, s);
    return r;
}

// A request that fails leaves the value s already had. Contacts found here are not marked fresh,
// so followcontact does not start to follow a finger that was already down.
void resyncdevice(const Device *d, TouchState *s)
{
    if (!d->evdev)
        return;
    unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {0};
    if (ioctl(d->fd, EVIOCGKEY(sizeof keys), keys) >= 0)
        s->key = (s->haskey && hasbit(keys, BTN_TOUCH)) || hasbit(keys, BTN_LEFT);
    struct input_absinfo a;
    if (ioctl(d->fd, EVIOCGABS(ABS_X), &a) == 0)
        s->x = a.value;
    if (ioctl(d->fd, EVIOCGABS(ABS_Y), &a) == 0)
        s->y = a.value;
    if (s->haspressure && ioctl(d->fd, EVIOCGABS(ABS_PRESSURE), &a) == 0)
        s->p = a.value;
    if (!s->mt)
        return;
    if (ioctl(d->fd, EVIOCGABS(ABS_MT_SLOT), &a) == 0)
        s->slot = a.value;
    // EVIOCGMTSLOTS: the code, then one value a slot.
    const int codes[3] = {ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y};
    for (int code : codes) {
        int32_t q[1 + MAX_SLOTS] = {code};
        if (ioctl(d->fd, EVIOCGMTSLOTS(sizeof q), q) < 0)
            continue;
        for (int i = 0; i < MAX_SLOTS; i++) {
            Contact &c = s->contacts[i];
            if (code == ABS_MT_TRACKING_ID) {
                // Another id means the contact followed is gone; letting go of it makes the next
                // frame report the pen up before another contact is followed. The test needs the
                // old id, so it comes before the assignment.
                if (i == s->followed && q[1 + i] != c.id)
                    s->followed = -1;
                c.id = q[1 + i];
            } else if (code == ABS_MT_POSITION_X) {
                c.x = q[1 + i];
            } else {
                c.y = q[1 + i];
            }
        }
    }
}

std::string findtouchscreen(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return "";
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "event", 5) == 0)
            names.push_back(e->d_name);
    closedir(d);
    // event2 before event10.
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string &name : names) {
        std::string path = std::string(dir) + "/" + name;
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        bool found = istouchscreen(fd);
        close(fd);
        if (found)
            return path;
    }
    return "";
}

void closedevice(Device *d)
{
    if (d->fd >= 0)
        close(d->fd);
    // tenddevice takes -1 as closed, and a second call finds nothing left to close.
    d->fd = -1;
}

// A unix socket is connected to; anything else is opened for reading.
static int opennode(const std::string &path)
{
    struct stat st;
    // A path that stat fails on goes this way too, so that open sets the errno tenddevice prints.
    // O_NONBLOCK lets a FIFO open for reading before it has a writer.
    if (stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // A path as long as the field is refused too, which keeps one byte for the closing zero left
    // by memset.
    if (path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(a.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        // close may change errno, and the caller is to see why connect failed.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    // Set only after connect, so that the connection itself is made in blocking mode.
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The device's ranges, unless --ranges gave them: multi-touch positions where it has
// them, else ABS_X and ABS_Y. False without either.
static bool askranges(Device *d, TouchState *s)
{
    unsigned long abs[ABS_CNT / (8 * sizeof(unsigned long)) + 1] = {0};
    unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {0};
    ioctl(d->fd, EVIOCGBIT(EV_ABS, sizeof abs), abs);
    ioctl(d->fd, EVIOCGBIT(EV_KEY, sizeof keys), keys);
    s->haskey = hasbit(keys, BTN_TOUCH) || hasbit(keys, BTN_LEFT);
    s->mt = hasbit(abs, ABS_MT_SLOT) && hasbit(abs, ABS_MT_POSITION_X) && hasbit(abs, ABS_MT_POSITION_Y);
    // Stands below the key and slot bits, which are wanted in s even when the ranges were given.
    if (d->given)
        return true;
    int xcode = s->mt ? ABS_MT_POSITION_X : ABS_X, ycode = s->mt ? ABS_MT_POSITION_Y : ABS_Y;
    if (!hasbit(abs, xcode) || !hasbit(abs, ycode))
        return false;
    struct input_absinfo a;
    if (ioctl(d->fd, EVIOCGABS(xcode), &a) != 0)
        return false;
    d->x = {a.minimum, a.maximum};
    if (ioctl(d->fd, EVIOCGABS(ycode), &a) != 0)
        return false;
    d->y = {a.minimum, a.maximum};
    // Pressure is left out with multi-touch, where pendown follows contacts without looking at it,
    // and where the range is empty, as no threshold could be drawn from it.
    d->haspressure = !s->mt && hasbit(abs, ABS_PRESSURE) && ioctl(d->fd, EVIOCGABS(ABS_PRESSURE), &a) == 0 &&
                     a.maximum > a.minimum;
    if (d->haspressure)
        d->pressure = {a.minimum, a.maximum};
    return true;
}

// The message is said only while faulted is unset, so repeated failures stay silent until the
// device has been back.
static void lose(Device *d, double now, const char *why)
{
    if (!d->faulted)
        fprintf(stderr, "karvo-touchfeed: %s: %s; trying again every second\n",
                d->path.empty() ? d->name.c_str() : d->path.c_str(), why);
    d->faulted = true;
    closedevice(d);
    d->due = now + RETRY_SECONDS;
}

static bool hasbit(const unsigned long *bits, int bit)
{
    const int per = 8 * (int)sizeof(unsigned long);
    // With 64-bit words BTN_TOUCH, which is 330, is bit 10 of word 5.
    return (bits[bit / per] >> (bit % per)) & 1UL;
}

static bool istouchscreen(int fd)
{
    unsigned long props[INPUT_PROP_CNT / (8 * sizeof(unsigned long)) + 1] = {0};
    unsigned long abs[ABS_CNT / (8 * sizeof(unsigned long)) + 1] = {0};
    if (ioctl(fd, EVIOCGPROP(sizeof props), props) < 0 || ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) < 0)
        return false;
    bool xy = hasbit(abs, ABS_X) && hasbit(abs, ABS_Y);
    bool mt = hasbit(abs, ABS_MT_POSITION_X) && hasbit(abs, ABS_MT_POSITION_Y);
    // Touchpads report absolute positions as well; the direct property is what tells a screen from
    // them.
    return hasbit(props, INPUT_PROP_DIRECT) && (xy || mt);
}
