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
// then starts from whatever the file holds (the rule is countquickfails in launchrules.h).
//
// The desktop window keeps its place across the restarts: the viewer's sdl backend reads
// and writes its position in the file KARVO_SDL_WINDOW names. Unless the caller set it, the
// launcher names a file in a private folder of its own and removes both when it ends.
//
// Status 1 on a machine where the framebuffer cannot be opened and a display exists, or no
// framebuffer at all, gets one more line naming the other backends.
#include "config/exitstatus.h"
#include "window/display.h"
#include "launchrules.h"
#include "levels.h"
#include "selfpath.h"
#include "usage.h"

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

extern char **environ;

static const char USAGE[] = "usage: karvo-launch MAPDIR [ZOOM]\n";
static const char ABOUT[] =
    "Runs karvo in MAPDIR on MAPDIR/config-ZOOM.txt (without ZOOM the middle level present)\n"
    "and restarts it on the next finer level after status 2, the next coarser after 3.\n"
    "KARVO_BIN names the viewer (default: karvo beside this program).\n";

struct Saved {
    bool exists;
    struct timespec mtime;
    off_t size;
    std::string content;
};

static volatile sig_atomic_t child = 0;
static volatile sig_atomic_t stopping = 0; // the signal that stops the launcher, or 0
static std::string windowdir;              // the private folder of KARVO_SDL_WINDOW, or ""

static int parseargs(int argc, char **argv, std::string *dir, int *zoom);
static int runlevels(const std::string &viewer, const std::string &dir, int zoom);
static int reportend(const std::string &dir, int zoom, const std::string &config, int status);
static void hintplatform(const std::string &dir, const std::string &config, int code);
static bool windowbuilt();
static int refusenodisplay();
static std::string findviewer();
static void catchstops();
static void setwindowfile();
static void removewindowfile();
static Saved readsaved(const std::string &path);
static bool samesaved(const Saved &a, const Saved &b);
static int runviewer(const std::string &viewer, const std::string &dir, const std::string &config,
                     int *status);
[[noreturn]] static void execviewer(const std::string &viewer, const std::string &dir,
                                    const std::string &config, const int report[2], const sigset_t &mask);
static int waitviewer(pid_t pid, int *status);
static void forwardsignal(int sig);

int main(int argc, char **argv)
{
    int answered = answerargs(argc, argv, 1, 2, USAGE, ABOUT);
    if (answered >= 0)
        return answered;
    std::string dir;
    int zoom;
    if (int refused = parseargs(argc, argv, &dir, &zoom))
        return refused;
    if (int refused = refusenodisplay())
        return refused;
    std::string viewer = findviewer();
    if (access(viewer.c_str(), X_OK) != 0) {
        fprintf(stderr, "karvo-launch: cannot run %s: %s\n", viewer.c_str(), strerror(errno));
        return 127;
    }
    catchstops();
    setwindowfile();
    int code = runlevels(viewer, dir, zoom);
    removewindowfile();
    return code;
}

// The map folder and the level to start on; 0, or the status to end with.
static int parseargs(int argc, char **argv, std::string *dir, int *zoom)
{
    *dir = argv[1];
    struct stat st;
    if (stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "karvo-launch: %s is not a folder\n", dir->c_str());
        return 2;
    }
    std::vector<int> levels = listlevels(*dir);
    if (levels.empty()) {
        fprintf(stderr, "karvo-launch: no config-Z.txt in %s (karvo-mapconfig writes them)\n", dir->c_str());
        return 2;
    }
    *zoom = startlevel(levels);
    if (argc == 3) {
        if (parsezoom(argv[2], zoom) != 0) {
            fprintf(stderr, "karvo-launch: bad zoom level '%s'\n", argv[2]);
            return 2;
        }
        if (std::find(levels.begin(), levels.end(), *zoom) == levels.end()) {
            fprintf(stderr, "karvo-launch: no config-%d.txt in %s\n", *zoom, dir->c_str());
            return 2;
        }
    }
    return 0;
}

// Starts the viewer level after level until it ends otherwise than by a zoom.
static int runlevels(const std::string &viewer, const std::string &dir, int zoom)
{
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
        bool zoomed = WIFEXITED(status) &&
                      (WEXITSTATUS(status) == EXIT_ZOOMIN || WEXITSTATUS(status) == EXIT_ZOOMOUT);
        if (!zoomed || stopping)
            return reportend(dir, zoom, config, status);
        quickfails = countquickfails(quickfails, (long)(time(nullptr) - started),
                                     samesaved(before, readsaved(geopos)));
        if (quickfails >= QUICKFAILSINAROW) {
            fprintf(stderr, "karvo-launch: zoom %d: karvo ended with status %d without saving a "
                            "position: the framebuffer's screen information could not be read\n",
                    zoom, WEXITSTATUS(status));
            return WEXITSTATUS(status);
        }
        // The folder is read again: levels may have been added while the viewer ran.
        zoom = nextlevel(listlevels(dir), zoom, WEXITSTATUS(status));
    }
}

// How a viewer that is not restarted ended, as the launcher's status: its own, or 128 + N
// for a signal N.
static int reportend(const std::string &dir, int zoom, const std::string &config, int status)
{
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        fprintf(stderr, "karvo-launch: zoom %d: karvo ended by signal %d (%s)\n", zoom, sig, strsignal(sig));
        return 128 + sig;
    }
    int code = WEXITSTATUS(status);
    if (code == EXIT_QUIT)
        return 0;
    const char *stopped = code == EXIT_ZOOMIN || code == EXIT_ZOOMOUT
                              ? ", not restarted because the launcher was stopped"
                              : "";
    fprintf(stderr, "karvo-launch: zoom %d: karvo ended with status %d: %s%s\n", zoom, code,
            exitmeaning(code), stopped);
    hintplatform(dir, config, code);
    return code;
}

static void hintplatform(const std::string &dir, const std::string &config, int code)
{
    const char *fbdev = getenv("KARVO_FBDEV");
    std::string fb = fbdev && *fbdev ? fbdev : "/dev/fb";
    const char *display = getenv("DISPLAY"), *wayland = getenv("WAYLAND_DISPLAY");
    EndFacts f{code,
               getenv("KARVO_PLATFORM"),
               access((dir + "/" + config).c_str(), R_OK) == 0,
               access(fb.c_str(), R_OK | W_OK) == 0,
               access(fb.c_str(), F_OK) == 0,
               (display && *display) || (wayland && *wayland)};
    if (wantsplatformhint(f))
        fprintf(stderr, "%s\n", platformhint(fb, windowbuilt() && nodisplay().empty()).c_str());
}

// The launcher is built with the viewer beside it, so it has the window when the viewer does.
static bool windowbuilt()
{
#ifdef KARVO_HAVE_SDL
    return true;
#else
    return false;
#endif
}

// KARVO_PLATFORM=sdl where no display is there: said once, before any viewer starts, with
// the viewer's own status for it. A build without the window leaves it to the viewer's
// refusal of a backend it does not have.
static int refusenodisplay()
{
    const char *name = getenv("KARVO_PLATFORM");
    if (!name || strcmp(name, "sdl") != 0 || !windowbuilt())
        return 0;
    std::string why = nodisplay();
    if (why.empty())
        return 0;
    fprintf(stderr, "%s\n", nodisplayline("karvo-launch", why).c_str());
    return EXIT_NODISPLAY;
}

// KARVO_BIN, else the karvo built next to this program.
static std::string findviewer()
{
    const char *bin = getenv("KARVO_BIN");
    if (bin && *bin)
        return bin;
    std::string folder = programfolder();
    return folder.empty() ? "karvo" : folder + "/karvo";
}

static void catchstops()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = forwardsignal; // no SA_RESTART: waitpid returns and the loop looks again
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

// The folder is the launcher's own (mode 0700), so no other user can plant or read the
// file; without one the window just opens where the desktop puts it.
static void setwindowfile()
{
    const char *given = getenv("KARVO_SDL_WINDOW");
    if (given)
        return;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvo-launch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return;
    windowdir = name.data();
    setenv("KARVO_SDL_WINDOW", (windowdir + "/window").c_str(), 1);
}

// Everything in it: the window file, and whatever the backend wrote beside it to replace
// the file in one step.
static void removewindowfile()
{
    if (windowdir.empty())
        return;
    if (DIR *d = opendir(windowdir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                unlink((windowdir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(windowdir.c_str());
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
    if (pid == 0)
        execviewer(viewer, dir, config, report, old);
    child = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    int err[2];
    ssize_t n;
    while ((n = read(report[0], err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    int waited = waitviewer(pid, status);
    if (waited == 0 && n == (ssize_t)sizeof err) {
        fprintf(stderr, "karvo-launch: cannot %s %s: %s\n", err[0] == 1 ? "enter" : "run",
                err[0] == 1 ? dir.c_str() : viewer.c_str(), strerror(err[1]));
        return 1;
    }
    return waited;
}

// The child's side: the launcher's signal handling undone, then the viewer in the map
// folder; what failed goes back through the report pipe as {step, errno}.
[[noreturn]] static void execviewer(const std::string &viewer, const std::string &dir,
                                    const std::string &config, const int report[2], const sigset_t &mask)
{
    close(report[0]);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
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

// 0 once the viewer ended (its status in *status), 1 when it cannot be waited for.
static int waitviewer(pid_t pid, int *status)
{
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "karvo-launch: waitpid: %s\n", strerror(errno));
            child = 0;
            return 1;
        }
    }
    child = 0;
    return 0;
}

// Stopping the launcher stops the viewer it runs; the launcher then reports how the
// viewer ended and does not start it again.
static void forwardsignal(int sig)
{
    stopping = sig;
    if (child > 0)
        kill((pid_t)child, sig);
}
