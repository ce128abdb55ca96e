// karvo-launch: runs the viewer in a map folder and restarts it on the neighbouring zoom
// level when it asks for one.
//
// Levels: each zoom level Z of the folder has its configuration in MAPDIR/config-Z.txt
// (as karvo-mapconfig writes them). Without ZOOM the launcher starts on the middle level
// present (the lower middle one of an even count): the coarsest of a tree is often a
// single tile, smaller than the screen, and the finest often shows too little to find
// one's way. Status 2 restarts on the next finer level present, 3 on the next coarser;
// where there is none the viewer starts again on the same level. Status 0 ends the
// launcher with 0; any other status, or a signal, is reported and passed on (a signal N
// as 128 + N).
//
// The viewer also ends with 2 or 3 when it cannot read the framebuffer's screen
// information. A zoom saves the centre position first, and the user needs more than a
// moment to reach the menu, so a 2 or 3 within a few seconds of the start that leaves
// ./geopos.txt untouched looks like that failure. Three such ends in a row end the
// launcher, instead of restarting a viewer that fails at once for ever; a single one may
// still be a quick zoom on a card whose clock keeps whole seconds only. A later end
// restarts even when the position could not be saved (a write-protected card): the viewer
// then starts from whatever the file holds.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <algorithm>

#include "levels.h"

extern char **environ;

// A viewer that ends this soon after its start has not been used: see above.
static const time_t failseconds = 3;
static const int failsinarow = 3;

struct Saved {
    bool exists;
    struct timespec mtime;
    off_t size;
    std::string content;
};

static volatile sig_atomic_t child = 0;
static volatile sig_atomic_t stopping = 0; // the signal that stops the launcher, or 0

static std::string findviewer();
static Saved readsaved(const std::string &path);
static bool samesaved(const Saved &a, const Saved &b);
static int runviewer(const std::string &viewer, const std::string &dir, const std::string &config,
                     int *status);
static const char *statusmeaning(int status);
static void forwardsignal(int sig);

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: karvo-launch MAPDIR [ZOOM]\n");
        return 2;
    }
    std::string dir = argv[1];
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "karvo-launch: %s is not a folder\n", dir.c_str());
        return 2;
    }
    std::vector<int> levels = listlevels(dir);
    if (levels.empty()) {
        fprintf(stderr, "karvo-launch: no config-Z.txt in %s (karvo-mapconfig writes them)\n", dir.c_str());
        return 2;
    }
    int zoom = levels[(levels.size() - 1) / 2];
    if (argc == 3) {
        if (parsezoom(argv[2], &zoom) != 0) {
            fprintf(stderr, "karvo-launch: bad zoom level '%s'\n", argv[2]);
            return 2;
        }
        if (std::find(levels.begin(), levels.end(), zoom) == levels.end()) {
            fprintf(stderr, "karvo-launch: no config-%d.txt in %s\n", zoom, dir.c_str());
            return 2;
        }
    }
    std::string viewer = findviewer();
    if (access(viewer.c_str(), X_OK) != 0) {
        fprintf(stderr, "karvo-launch: cannot run %s: %s\n", viewer.c_str(), strerror(errno));
        return 127;
    }

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forwardsignal; // no SA_RESTART: waitpid returns and the loop looks again
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);

    std::string geopos = dir + "/geopos.txt";
    int quickfails = 0;
    for (;;) {
        std::string config = "config-" + std::to_string(zoom) + ".txt";
        if (stopping)
            return 128 + stopping;
        fprintf(stderr, "karvo-launch: zoom %d: %s\n", zoom, config.c_str());
        Saved before = readsaved(geopos);
        time_t started = time(nullptr);
        int status;
        if (runviewer(viewer, dir, config, &status) != 0)
            return 127;
        bool atonce = time(nullptr) - started < failseconds;

        if (WIFSIGNALED(status)) {
            int sig = WTERMSIG(status);
            fprintf(stderr, "karvo-launch: zoom %d: karvo ended by signal %d (%s)\n", zoom, sig, strsignal(sig));
            return 128 + sig;
        }
        int code = WEXITSTATUS(status);
        if (code == 0)
            return 0;
        if ((code == 2 || code == 3) && !stopping) {
            quickfails = atonce && samesaved(before, readsaved(geopos)) ? quickfails + 1 : 0;
            if (quickfails >= failsinarow) {
                fprintf(stderr, "karvo-launch: zoom %d: karvo ended with status %d without saving a "
                                "position: the framebuffer's screen information could not be read\n",
                        zoom, code);
                return code;
            }
            // The folder is read again: levels may have been added while the viewer ran.
            levels = listlevels(dir);
            int next = zoom;
            for (int z : levels)
                if (code == 2 ? (z > zoom && (next == zoom || z < next)) : (z < zoom && (next == zoom || z > next)))
                    next = z;
            zoom = next;
            continue;
        }
        fprintf(stderr, "karvo-launch: zoom %d: karvo ended with status %d: %s\n", zoom, code,
                statusmeaning(code));
        return code;
    }
}


// KARVO_BIN, else the karvo built next to this program.
static std::string findviewer()
{
    const char *bin = getenv("KARVO_BIN");
    if (bin && *bin)
        return bin;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "karvo";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.find_last_of('/') + 1) + "karvo";
}

static Saved readsaved(const std::string &path)
{
    Saved s{false, {0, 0}, 0, ""};
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.mtime = st.st_mtim;
    s.size = st.st_size;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[512];
        size_t n = fread(buf, 1, sizeof buf, f);
        s.content.assign(buf, n);
        fclose(f);
    }
    return s;
}

static bool samesaved(const Saved &a, const Saved &b)
{
    return a.exists == b.exists && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
           a.size == b.size && a.content == b.content;
}

// Starts the viewer in the map folder with the environment unchanged and waits for it.
// Returns 1 when it could not be started; the reason is printed.
static int runviewer(const std::string &viewer, const std::string &dir, const std::string &config,
                     int *status)
{
    // The child reports a failed chdir or exec through this pipe; a successful exec
    // closes it, so an empty read means the viewer runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        fprintf(stderr, "karvo-launch: pipe: %s\n", strerror(errno));
        return 1;
    }
    // Held back until the parent knows the child's pid, so that a stop request in between
    // still reaches the viewer.
    sigset_t stops, old;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &old);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "karvo-launch: fork: %s\n", strerror(errno));
        sigprocmask(SIG_SETMASK, &old, nullptr);
        close(report[0]);
        close(report[1]);
        return 1;
    }
    if (pid == 0) {
        close(report[0]);
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaction(sig, &sa, nullptr);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        int err[2] = {0, 0};
        if (chdir(dir.c_str()) != 0) {
            err[0] = 1;
            err[1] = errno;
        } else {
            char *args[] = {(char *)viewer.c_str(), (char *)config.c_str(), nullptr};
            execve(viewer.c_str(), args, environ);
            err[0] = 2;
            err[1] = errno;
        }
        ssize_t ignored = write(report[1], err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    child = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    int err[2];
    ssize_t n;
    while ((n = read(report[0], err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "karvo-launch: waitpid: %s\n", strerror(errno));
            child = 0;
            return 1;
        }
    }
    child = 0;
    if (n == (ssize_t)sizeof err) {
        fprintf(stderr, "karvo-launch: cannot %s %s: %s\n", err[0] == 1 ? "enter" : "run",
                err[0] == 1 ? dir.c_str() : viewer.c_str(), strerror(err[1]));
        return 1;
    }
    return 0;
}

static const char *statusmeaning(int status)
{
    switch (status) {
    case 1:
        return "the configuration file or the framebuffer could not be opened";
    case 2:
        return "zoom in, not restarted because the launcher was stopped";
    case 3:
        return "zoom out, not restarted because the launcher was stopped";
    case 4:
        return "the framebuffer could not be mapped";
    case 5:
        return "the configuration path is too long";
    case 6:
        return "the map geometry of the configuration cannot be shown";
    case 7:
        return "the configured screen is larger than the framebuffer";
    case 8:
        return "KARVO_PLATFORM names no backend of this build";
    default:
        return "unknown status";
    }
}

// Stopping the launcher stops the viewer it runs; the launcher then reports how the
// viewer ended and does not start it again.
static void forwardsignal(int sig)
{
    stopping = sig;
    if (child > 0)
        kill((pid_t)child, sig);
}
