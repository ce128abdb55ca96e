/*
 * Keeps a FIFO open and feeds it fixed-size touch records. openfifo and lookagain both go through
 * openheld, which stores the descriptor together with the device and inode that identify the FIFO.
 * writerecord first lets lookagain check the path, then puts the record into the previous FIFO, if
 * one is held, and the current one. closefifo uses the stored identity to decide whether the path
 * may be removed.
 */
#include "records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static const double LOOK_SECONDS = 1.0;
static const int RECORD = 8;

static int openheld(Fifo *f, std::string *why);
static bool putrecord(int fd, const unsigned char r[RECORD]);
static int queuedat(int fd);
static void lookagain(Fifo *f, double now);
static bool isours(const Fifo *f, const struct stat &st);

int openfifo(Fifo *f, const std::string &path, std::string *why)
{
    f->path = path;
    struct stat st;
    // lstat sees a dangling link as present, so nothing is made at its target; the open then fails
    // and reports why.
    if (lstat(path.c_str(), &st) != 0) {
        // chmod after mkfifo: the umask must not take the owner's rights away.
        if (mkfifo(path.c_str(), 0600) != 0 || chmod(path.c_str(), 0600) != 0) {
            *why = "cannot make the FIFO " + path + ": " + strerror(errno);
            return 1;
        }
        f->made = true;
    }
    if (openheld(f, why) != 0) {
        if (f->made)
            unlink(path.c_str());
        f->made = false;
        return 1;
    }
    return 0;
}

void packrecord(int pen, int x, int y, unsigned char out[8])
{
    // Low byte first: x = 300 is 0x012c and goes out as 2c 01. Bits above the sixteenth are
    // dropped.
    const int v[4] = {pen, x, y, 0};
    for (int i = 0; i < 4; i++) {
        out[2 * i] = (unsigned char)(v[i] & 0xff);
        out[2 * i + 1] = (unsigned char)((v[i] >> 8) & 0xff);
    }
}

bool writerecord(Fifo *f, int pen, int x, int y, double now)
{
    lookagain(f, now);
    unsigned char r[RECORD];
    packrecord(pen, x, y, r);
    // The result for the older FIFO is ignored: success means the record reached the current one.
    if (f->oldfd >= 0)
        putrecord(f->oldfd, r);
    return putrecord(f->fd, r);
}

int queuedrecords(const Fifo *f)
{
    return queuedat(f->fd);
}

void closefifo(Fifo *f)
{
    struct stat st;
    if (f->made && lstat(f->path.c_str(), &st) == 0 && isours(f, st))
        unlink(f->path.c_str());
    if (f->fd >= 0)
        close(f->fd);
    if (f->oldfd >= 0)
        close(f->oldfd);
    f->fd = f->oldfd = -1;
}

// Both ends are here: every read takes one whole record, as the viewer's do, so the
// records stay whole.
static bool putrecord(int fd, const unsigned char r[RECORD])
{
    if (fd < 0)
        return false;
    // Each round either writes or takes one record out. With 128 waiting, the first round reads
    // the oldest and the second writes. EAGAIN, a full pipe despite the count, also leads to the
    // read.
    for (int tries = 0; tries <= QUEUE_RECORDS; tries++) {
        if (queuedat(fd) < QUEUE_RECORDS) {
            ssize_t n = write(fd, r, RECORD);
            if (n == RECORD)
                return true;
            if (n >= 0 || errno != EAGAIN)
                return false;
        }
        unsigned char old[RECORD];
        if (read(fd, old, RECORD) != RECORD)
            return false;
    }
    return false;
}

static int queuedat(int fd)
{
    int bytes = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &bytes) != 0)
        return 0;
    return bytes / RECORD;
}

// Reading and writing: the open waits for no reader. The descriptor must be a FIFO.
static int openheld(Fifo *f, std::string *why)
{
    int fd = open(f->path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    // fstat asks about the descriptor just opened, so the path changing meanwhile cannot mislead
    // the check.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        *why = fd < 0 ? "cannot open " + f->path + ": " + strerror(errno) : f->path + " exists and is no FIFO";
        if (fd >= 0)
            close(fd);
        return 1;
    }
    // At most two FIFOs are held: the current one becomes the old one, and the one before that is
    // closed. On the first open both are -1.
    if (f->oldfd >= 0)
        close(f->oldfd);
    f->oldfd = f->fd;
    f->fd = fd;
    f->dev = st.st_dev;
    f->ino = st.st_ino;
    return 0;
}

static void lookagain(Fifo *f, double now)
{
    if (now - f->looked < LOOK_SECONDS)
        return;
    f->looked = now;
    struct stat st;
    if (stat(f->path.c_str(), &st) == 0) {
        if (!isours(f, st) && !f->strange)
            fprintf(stderr, "karvo-touchfeed: %s is no longer the feeder's FIFO; it is left alone\n", f->path.c_str());
        // Cleared when the FIFO is back in place, so a later replacement is reported again.
        f->strange = !isours(f, st);
        return;
    }
    if (lstat(f->path.c_str(), &st) == 0)
        return; // a dangling link: not followed to make something at its end
    std::string why;
    // On failure fd stays as it was, so records still go to the held FIFO, and the next look tries
    // again.
    if (mkfifo(f->path.c_str(), 0600) != 0 || chmod(f->path.c_str(), 0600) != 0 || openheld(f, &why) != 0) {
        if (!f->strange)
            fprintf(stderr, "karvo-touchfeed: the FIFO %s is gone and cannot be made again\n", f->path.c_str());
        f->strange = true;
        return;
    }
    f->strange = false;
    // Set even if the first FIFO was only found, since this one is the feeder's to remove.
    f->made = true;
    fprintf(stderr, "karvo-touchfeed: the FIFO %s was gone; made again\n", f->path.c_str());
}

static bool isours(const Fifo *f, const struct stat &st)
{
    return S_ISFIFO(st.st_mode) && st.st_dev == f->dev && st.st_ino == f->ino;
}
