#include "fifo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The viewer's five samples wait at most this long each.
const int READER_LOOK_MS = 100;

static int holdfifo(Fifo *f, std::string *why);
static bool checkplace(Fifo *f);
static void emptyheld(const Fifo *f);

int makefifo(const std::string &path, Fifo *f, std::string *why)
{
    f->path = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            *why = path + " exists and is no FIFO";
            return 1;
        }
        f->id.throughlink = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        return holdfifo(f, why);
    }
    if (mkfifo(path.c_str(), 0600) != 0) {
        *why = "cannot make the FIFO " + path + ": " + strerror(errno);
        return 1;
    }
    f->made = true;
    return holdfifo(f, why);
}

bool answerreader(Fifo *f, const std::string &answer)
{
    if (!checkplace(f))
        return false;
    // A reader that closes between the open and the write takes nothing: the feeder's own
    // read end keeps the write from failing, and the next look empties it. The write end is
    // open while the old answer goes, so a reader that finds the FIFO empty just then waits
    // for the new one instead of taking the empty FIFO for a writer that left.
    int fd = openourfifo(f->path, f->id, O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    emptyheld(f);
    ssize_t n = write(fd, answer.data(), answer.size());
    close(fd);
    return n == (ssize_t)answer.size();
}

void removefifo(Fifo *f, const std::string &answer)
{
    if (f->made && fifoplace(f->path, f->id) == FIFO_OURS) {
        emptyheld(f);
        int fd = openourfifo(f->path, f->id, O_WRONLY | O_NONBLOCK);
        unlink(f->path.c_str());
        if (fd >= 0) {
            ssize_t n = write(fd, answer.data(), answer.size());
            (void)n; // nobody waiting: the answer goes with the FIFO
            close(fd);
        }
    }
    if (f->held >= 0)
        close(f->held);
    f->held = -1;
}

// Opens the feeder's read end (which never waits) and takes the FIFO's identity from it.
static int holdfifo(Fifo *f, std::string *why)
{
    int fd = open(f->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (f->id.throughlink ? 0 : O_NOFOLLOW));
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        *why = fd < 0 ? "cannot open the FIFO " + f->path + ": " + strerror(errno) : f->path + " exists and is no FIFO";
        if (fd >= 0)
            close(fd);
        return 1;
    }
    // Set on the descriptor, after mkfifo: the umask must not take the owner's rights away.
    if (f->made && fchmod(fd, 0600) != 0) {
        *why = "cannot make the FIFO " + f->path + ": " + strerror(errno);
        close(fd);
        return 1;
    }
    if (f->held >= 0)
        close(f->held);
    f->held = fd;
    f->id.dev = st.st_dev;
    f->id.ino = st.st_ino;
    return 0;
}

// True when the path names the FIFO, made again here when it was gone.
static bool checkplace(Fifo *f)
{
    const std::string name = f->path; // f is replaced when the FIFO is made again
    const char *path = name.c_str();
    FifoPlace place = fifoplace(f->path, f->id);
    if (place == FIFO_OURS) {
        if (f->lost)
            fprintf(stderr, "karvo-gpsfeed: %s is the FIFO again; answering again\n", path);
        f->lost = false;
        return true;
    }
    if (place == FIFO_OTHER) {
        if (!f->lost)
            fprintf(stderr, "karvo-gpsfeed: %s is no longer the FIFO; writing nothing there\n", path);
        f->lost = true;
        return false;
    }
    std::string why;
    if (mkfifo(path, 0600) == 0) {
        Fifo again;
        again.path = name;
        again.made = true;
        if (holdfifo(&again, &why) == 0) {
            if (f->held >= 0)
                close(f->held);
            *f = again;
            fprintf(stderr, "karvo-gpsfeed: the FIFO %s was gone; made again\n", path);
            return true;
        }
    } else {
        why = "cannot make the FIFO " + name + ": " + strerror(errno);
    }
    if (!f->lost)
        fprintf(stderr, "karvo-gpsfeed: %s; trying again\n", why.c_str());
    f->lost = true;
    return false;
}

// Throws away what no reader took, a bounded amount at a time.
static void emptyheld(const Fifo *f)
{
    char bytes[4096];
    for (int i = 0; i < 16 && f->held >= 0; i++)
        if (read(f->held, bytes, sizeof bytes) < (ssize_t)sizeof bytes)
            break;
}
