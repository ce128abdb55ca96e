// The lockstep driver: the screenshot script's reports, the touchscreen FIFO with its
// probes, and the child process that runs the viewer.
#include "lockstep.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

const char lockstepscript[] =
    "#!/bin/sh\n"
    "# Reports every flush to the driver: a copy of the frame, then its number.\n"
    "cp \"$KARVO_FBDEV\" \"frames/$1.raw\"\n"
    "echo \"$1\" > frames.fifo\n"
    "# A driver that must act while the viewer is held after flush N creates ./hold-N.\n"
    "while [ -e \"hold-$1\" ]; do sleep 0.01; done\n";

// A wait polls the touch device at once again, a drain reads it once and moves on, and
// outside a wait at most two reads follow each other without a flush (the look-ahead
// after a touch and the drain before the next screen). Eight probes, each taken soon
// after it was written, with no flush between them, can only be a wait.
static const int READYPROBES = 8;
static const double PROBETAKEN = 0.05;

static int takereports(Lockstep *l);
static int statusof(int waitstatus);

pid_t startchild(const std::vector<std::string> &args, const ChildSetup &setup)
{
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls are allowed in a process that may have threads.
    std::vector<std::string> strings = args;
    std::vector<char *> argv;
    for (std::string &a : strings)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> env = setup.env;
    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0 && setup.group)
            setpgid(pid, pid); // also here, so no signal to the group can come too early
        return pid;
    }
    if (setup.group)
        setpgid(0, 0);
    if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0)
        _exit(127);
    const std::string *files[2] = {&setup.out, &setup.err};
    for (int fd = 1; fd <= 2; fd++) {
        if (files[fd - 1]->empty())
            continue;
        // One file for both gets one offset, so that neither overwrites the other.
        int f = fd == 2 && setup.err == setup.out ? dup(1)
                                                  : open(files[fd - 1]->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (f < 0 || dup2(f, fd) < 0)
            _exit(127);
        close(f);
    }
    for (std::string &e : env)
        putenv(&e[0]);
    signal(SIGPIPE, SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
}

int checkchild(pid_t pid, long *maxrsskb)
{
    int st;
    struct rusage usage;
    if (pid <= 0 || wait4(pid, &st, WNOHANG, &usage) != pid)
        return -1;
    if (maxrsskb)
        *maxrsskb = usage.ru_maxrss;
    return statusof(st);
}

int waitchild(pid_t pid, double seconds, long *maxrsskb)
{
    double end = monotonic() + seconds;
    for (;;) {
        int status = checkchild(pid, maxrsskb);
        if (status >= 0 || monotonic() >= end)
            return status;
        sleepfor(0.005);
    }
}

int preparelockstep(const std::string &dir, std::string *why)
{
    std::string script = dir + "/screenshot.sh";
    FILE *f = nullptr;
    if ((mkdir((dir + "/frames").c_str(), 0700) != 0 && errno != EEXIST) ||
        mkfifo((dir + "/frames.fifo").c_str(), 0600) != 0 || mkfifo((dir + "/ts.fifo").c_str(), 0600) != 0 ||
        !(f = fopen(script.c_str(), "w"))) {
        *why = "cannot prepare " + dir + ": " + strerror(errno);
        return 1;
    }
    bool ok = fputs(lockstepscript, f) >= 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || chmod(script.c_str(), 0755) != 0) {
        *why = "cannot write " + script;
        return 1;
    }
    return 0;
}

int openlockstep(Lockstep *l, const std::string &dir, std::string *why)
{
    l->dir = dir;
    // Both FIFOs are held open for reading and writing: neither open waits for the other
    // side, and the viewer never sees an end of file, not even while a launcher restarts
    // it. Writing a touch never blocks: a FIFO holds thousands of records.
    l->reportfd = open((dir + "/frames.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    l->touchfd = open((dir + "/ts.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (l->reportfd < 0 || l->touchfd < 0) {
        *why = "cannot open the FIFOs in " + dir + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

int startlockstep(Lockstep *l, const std::vector<std::string> &args, const std::string &mode,
                  ChildSetup setup)
{
    setup.env.insert(setup.env.begin(), {"KARVO_PLATFORM=headless", "KARVO_FBDEV=" + l->dir + "/fb.raw",
                                         "KARVO_TSDEV=" + l->dir + "/ts.fifo", "KARVO_FB_MODE=" + mode});
    setup.group = true;
    if (sscanf(mode.c_str(), "%dx%d", &l->width, &l->height) != 2)
        return 1;
    l->pid = startchild(args, setup);
    l->status = -1;
    return l->pid > 0 ? 0 : 1;
}

bool lockstepalive(Lockstep *l)
{
    if (l->status >= 0 || l->pid <= 0)
        return false;
    l->status = checkchild(l->pid);
    return l->status < 0;
}

int waitlockstepexit(Lockstep *l, double seconds)
{
    double end = monotonic() + seconds;
    while (lockstepalive(l)) {
        if (monotonic() > end)
            return -1;
        sleepfor(0.01);
    }
    return l->status;
}

int waitframe(Lockstep *l, double seconds)
{
    double end = monotonic() + seconds;
    for (;;) {
        size_t nl = l->pending.find('\n');
        if (nl != std::string::npos) {
            l->last = atoi(l->pending.substr(0, nl).c_str());
            l->pending.erase(0, nl + 1);
            return l->last;
        }
        double left = end - monotonic();
        if (left <= 0)
            return -1;
        // A child that ended sends nothing more, but what it sent is still read.
        bool alive = lockstepalive(l);
        pollfd p = {l->reportfd, POLLIN, 0};
        if (poll(&p, 1, (int)std::min(left * 1000, 50.0) + 1) > 0) {
            char buf[256];
            ssize_t n = read(l->reportfd, buf, sizeof buf);
            if (n > 0)
                l->pending.append(buf, (size_t)n);
        } else if (!alive) {
            return -1;
        }
    }
}

bool waitflush(Lockstep *l, int n, double seconds)
{
    double end = monotonic() + seconds;
    while (l->last < n) {
        double left = end - monotonic();
        if (left <= 0 || waitframe(l, left) < 0)
            return false;
    }
    return true;
}

bool probeseeswait(TouchProbe *p, bool flushed)
{
    if (p->probing)
        p->streak = !flushed && monotonic() - p->written <= PROBETAKEN ? p->streak + 1 : 0;
    if (p->streak >= READYPROBES)
        return true;
    const char probe = 0;
    p->probing = write(p->fd, &probe, 1) == 1;
    p->written = monotonic();
    return false;
}

int queuedbytes(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

void takebackprobe(int fd)
{
    if (queuedbytes(fd) == 1) {
        char probe;
        ssize_t n = read(fd, &probe, 1);
        (void)n; // the viewer may have taken it meanwhile
    }
}

int waitready(Lockstep *l, double seconds)
{
    double end = monotonic() + seconds;
    TouchProbe probe;
    probe.fd = l->touchfd;
    while (monotonic() < end && lockstepalive(l)) {
        // Flushes reported since the last probe was taken come first: the report of a
        // flush is in the FIFO before the viewer reads its touch device again.
        if (queuedbytes(l->touchfd) == 0 && probeseeswait(&probe, takereports(l) > 0))
            return l->last;
        pollfd p = {l->reportfd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    takebackprobe(l->touchfd);
    takereports(l);
    return -1;
}

bool writetouch(Lockstep *l, int x, int y, int pen)
{
    int16_t record[4] = {(int16_t)pen, (int16_t)x, (int16_t)y, 0};
    return writebytes(l, record, sizeof record);
}

bool writebytes(Lockstep *l, const void *bytes, size_t n)
{
    return write(l->touchfd, bytes, n) == (ssize_t)n;
}

void movepoint(int x, int y, int x2, int y2, long i, long steps, int *px, int *py)
{
    *px = x + (int)((int64_t)(x2 - x) * i / steps);
    *py = y + (int)((int64_t)(y2 - y) * i / steps);
}

int passinfoscreen(Lockstep *l, double seconds)
{
    double end = monotonic() + seconds;
    if (waitready(l, seconds) < 0 || !writetouch(l, l->width / 2, l->height / 2))
        return -1;
    return waitframe(l, std::max(end - monotonic(), 0.0));
}

void closelockstep(Lockstep *l)
{
    if (lockstepalive(l))
        kill(-l->pid, SIGTERM);
    double end = monotonic() + 3;
    while (lockstepalive(l) && monotonic() < end)
        sleepfor(0.01);
    if (l->pid > 0) {
        // Also what the child left behind in its group, such as a screenshot script
        // that still writes to the frames FIFO.
        kill(-l->pid, SIGKILL);
        if (l->status < 0) {
            int st;
            waitpid(l->pid, &st, 0);
            l->status = statusof(st);
        }
    }
    if (l->reportfd >= 0)
        close(l->reportfd);
    if (l->touchfd >= 0)
        close(l->touchfd);
    l->reportfd = l->touchfd = -1;
}

std::string makescratch(const std::string &tag)
{
    std::string base = "/tmp";
    const char *tmp = getenv("TMPDIR");
    if (tmp && *tmp == '/' &&
        std::none_of(tmp, tmp + strlen(tmp), [](char c) { return isupper((unsigned char)c) || c == ' '; }))
        base = tmp;
    std::string name = base + "/karvo-";
    for (char c : tag)
        name += c == ' ' ? '-' : (char)tolower((unsigned char)c);
    // Not mkdtemp: its letters would be capitals too.
    static unsigned counter;
    for (int tries = 0; tries < 1000; tries++) {
        std::string candidate = name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        if (mkdir(candidate.c_str(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

static int removeentry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

void removetree(const std::string &path)
{
    if (!path.empty())
        nftw(path.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
}

double monotonic()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void sleepfor(double seconds)
{
    timespec t = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The reports waiting in the FIFO, taken into pending; the number of whole lines taken.
static int takereports(Lockstep *l)
{
    int lines = 0;
    char buf[256];
    ssize_t n;
    while ((n = read(l->reportfd, buf, sizeof buf)) > 0) {
        l->pending.append(buf, (size_t)n);
        lines += (int)std::count(buf, buf + n, '\n');
    }
    // The driver's own count follows the newest report; a caller waiting for frames
    // one by one reads them from pending as before.
    size_t end = l->pending.rfind('\n');
    if (lines > 0 && end != std::string::npos) {
        size_t start = l->pending.rfind('\n', end - 1);
        l->last = atoi(l->pending.c_str() + (start == std::string::npos ? 0 : start + 1));
        l->pending.erase(0, end + 1);
    }
    return lines;
}

static int statusof(int waitstatus)
{
    return WIFEXITED(waitstatus) ? WEXITSTATUS(waitstatus) : 128 + WTERMSIG(waitstatus);
}
