// karvo-tour: drives the real viewer headless through every screen and saves the frames
// worth showing as OUTDIR/NN-what.png.
//
// The tour never changes MAPDIR. It works in a scratch folder of its own: the zoom
// folders of MAPDIR linked in, each configuration copied with screenrecord=1, its own
// FIFO for the GPS and killquelt=0 (so no device program is stopped and nothing reboots),
// and a ./screenshot.sh that copies every shown frame and reports it through a FIFO.
// Knowing which flush is on the screen, the tour writes each touch only once the viewer
// waits for it, so every touch is acted on.
#include "config/configkeys.h"
#include "config/settings.h"
#include "device/pngwrite.h"
#include "levels.h"
#include "geo/calibration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// A frame may take a while on a loaded machine; the GPS centring waits for five samples.
static const double FRAMESECONDS = 20, GPSSECONDS = 60;

static std::string mapdir, outdir, work, bindir;
static int width, height;
static int touchfd = -1, reportfd = -1;
static pid_t launcher = -1, replay = -1;
static int launcherstatus = -1;
static int lastseq, lastflush; // the last reported frame: its copy number and flush number
static int saved;
static std::string pending;
static volatile sig_atomic_t interrupted;

static int setup(std::string *why);
static int prepareconfig(const std::string &from, const std::string &to);
static int writegeopos(const std::string &config, const std::string &to);
static int writescript();
static int startlauncher(int zoom);
static int startreplay();
static int waitframes(int count, const char *step, double seconds = FRAMESECONDS);
static int readreport(double seconds);
static void touch(int x, int y);
static int tap(int x, int y, int frames, const char *step);
static int passinfoscreen(const char *step);
static int openmenu(const char *step);
static int saveframe(const char *what);
static bool launcherrunning();
static void sleepfor(double seconds);
static double now();
static void cleanup();
static int removeentry(const char *path, const struct stat *, int, struct FTW *);
static void stop(int sig);

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: karvo-tour MAPDIR OUTDIR\n");
        return 2;
    }
    mapdir = argv[1];
    outdir = argv[2];
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    signal(SIGPIPE, SIG_IGN);

    std::string why;
    if (setup(&why) != 0) {
        fprintf(stderr, "karvo-tour: %s\n", why.c_str());
        cleanup();
        return 1;
    }
    std::vector<int> levels = listlevels(work);
    int zoom = levels[(levels.size() - 1) / 2];
    if (startlauncher(zoom) != 0) {
        cleanup();
        return 1;
    }

    // Zones of the map view (bands of a third of the screen along the edges) and of the
    // menus (a 3×3 grid), as positions well inside each zone.
    int left = width / 12, right = width - width / 12, top = height / 12, bottom = height - height / 12;
    int cx = width / 2, cy = height / 2;
    int mleft = width / 6, mright = width - width / 6, mtop = height / 6, mbottom = height - height / 6;
    struct Scroll {
        int x, y;
        const char *name;
    } scrolls[] = {{right, cy, "scroll-right"},     {right, bottom, "scroll-down-right"},
                   {cx, bottom, "scroll-down"},      {left, bottom, "scroll-down-left"},
                   {left, cy, "scroll-left"},        {left, top, "scroll-up-left"},
                   {cx, top, "scroll-up"},           {right, top, "scroll-up-right"}};

    int failed = 0;
    failed = failed || waitframes(3, "start") || saveframe("info") || passinfoscreen("first map") ||
             saveframe("map");
    for (size_t i = 0; !failed && i < sizeof scrolls / sizeof scrolls[0]; i++) {
        failed = tap(scrolls[i].x, scrolls[i].y, 1, scrolls[i].name);
        if (!failed && i == 0)
            failed = saveframe("touch-right");
        failed = failed || waitframes(1, scrolls[i].name) || saveframe(scrolls[i].name);
    }
    // Menu: open, close with its centre button. Closing flushes the cross, the handled
    // touch, the plain view and then the next map pass.
    failed = failed || openmenu("menu") || saveframe("menu") || tap(cx, cy, 4, "exit menu") ||
             saveframe("menu-closed");
    // Scroll speed: the submenu, then "500 Pixel"; the main menu is shown again and closes.
    failed = failed || openmenu("scrollspeed") || tap(mleft, mbottom, 2, "scrollspeed menu") ||
             saveframe("scrollspeed-menu") || tap(cx, mbottom, 5, "500 pixels") ||
             tap(right, cy, 2, "scroll by 500") || saveframe("scroll-500-right");
    // Debug on: tiles loaded from now on carry their debug annotation; long steps reach
    // tiles that were never loaded before.
    failed = failed || openmenu("debug on") || tap(cx, mbottom, 4, "debug on") ||
             tap(cx, bottom, 2, "debug scroll") || tap(left, cy, 2, "debug scroll") ||
             saveframe("debug-tiles") || openmenu("debug off") || tap(cx, mbottom, 4, "debug off");
    // Calibrate: the plain view, one touch with its map pixel, then the EXIT corner.
    failed = failed || openmenu("calibrate") || tap(mright, cy, 2, "calibrate") ||
             tap(width / 3, 2 * height / 3, 1, "calibrate touch") || saveframe("calibrate") ||
             tap(width - 10, 10, 5, "calibrate exit");
    // Geo-Coords: as Calibrate, but the last frame stays until one more touch.
    failed = failed || openmenu("geo-coords") || tap(cx, mtop, 2, "geo-coords") ||
             tap(2 * width / 3, height / 2, 1, "geo-coords touch") || saveframe("geo-coords") ||
             tap(width - 10, 10, 1, "geo-coords exit") || tap(cx, cy, 4, "geo-coords leave");
    // GPS-Pos: five samples from the replayed walk; the next map pass shows the view there.
    if (!failed) {
        if (startreplay() == 0)
            failed = openmenu("gps-pos") || tap(mleft, cy, 1, "gps-pos") ||
                     waitframes(1, "gps-pos", GPSSECONDS) || saveframe("gps-pos");
        else
            fprintf(stderr, "karvo-tour: GPS-Pos left out\n");
    }
    // Zoom in: the cross, then the launcher starts the viewer on the finer level.
    failed = failed || openmenu("zoom in") || tap(mright, mtop, 4, "zoom in") ||
             saveframe("zoom-in-info") || passinfoscreen("zoom in") || saveframe("zoom-in");
    // Zoom out: no cross; the viewer ends at once.
    failed = failed || openmenu("zoom out") || tap(mleft, mtop, 3, "zoom out") ||
             passinfoscreen("zoom out") || saveframe("zoom-out");
    failed = failed || openmenu("exit") || tap(mright, mbottom, 1, "exit");

    if (!failed) {
        double end = now() + FRAMESECONDS;
        while (launcherrunning() && now() < end && !interrupted)
            sleepfor(0.05);
        if (launcherrunning() || launcherstatus != 0) {
            fprintf(stderr, "karvo-tour: exit: the launcher %s\n",
                    launcherrunning() ? "did not end" : "ended with a failure");
            failed = 1;
        }
    }
    cleanup();
    if (failed) {
        fprintf(stderr, "karvo-tour: see %s/karvo.log\n", outdir.c_str());
        return 1;
    }
    printf("karvo-tour: %d frames in %s\n", saved, outdir.c_str());
    return 0;
}

static int setup(std::string *why)
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *why = "cannot find its own folder";
        return 1;
    }
    self[n] = '\0';
    bindir = std::string(self).substr(0, std::string(self).find_last_of('/'));
    if (access((bindir + "/karvo-launch").c_str(), X_OK) != 0) {
        *why = "no karvo-launch next to karvo-tour in " + bindir;
        return 1;
    }
    char resolved[4096];
    if (!realpath(mapdir.c_str(), resolved)) {
        *why = "cannot open " + mapdir + ": " + strerror(errno);
        return 1;
    }
    mapdir = resolved;
    std::vector<int> levels = listlevels(mapdir);
    if (levels.empty()) {
        *why = "no config-Z.txt in " + mapdir + " (karvo-mapconfig writes them)";
        return 1;
    }
    if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot create " + outdir + ": " + strerror(errno);
        return 1;
    }

    // The viewer lower-cases the FIFO path it reads from the configuration, so the
    // scratch folder's name holds no capitals; TMPDIR is used only when it has none.
    std::string base = "/tmp";
    const char *tmp = getenv("TMPDIR");
    if (tmp && *tmp && std::none_of(tmp, tmp + strlen(tmp), [](char c) { return isupper((unsigned char)c) || c == ' '; }))
        base = tmp;
    for (int i = 0; work.empty() && i < 100; i++) {
        std::string candidate = base + "/karvo-tour-" + std::to_string(getpid()) + "-" + std::to_string(i);
        if (mkdir(candidate.c_str(), 0700) == 0)
            work = candidate;
    }
    if (work.empty()) {
        *why = "cannot create a scratch folder in " + base;
        return 1;
    }
    if (mkdir((work + "/frames").c_str(), 0700) != 0 || mkfifo((work + "/touch.fifo").c_str(), 0600) != 0 ||
        mkfifo((work + "/report.fifo").c_str(), 0600) != 0 || mkfifo((work + "/gps.fifo").c_str(), 0600) != 0) {
        *why = "cannot prepare " + work + ": " + strerror(errno);
        return 1;
    }
    DIR *d = opendir(mapdir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        bool digits = e->d_name[0] != '\0';
        for (const char *c = e->d_name; *c; c++)
            digits = digits && *c >= '0' && *c <= '9';
        if (digits && symlink((mapdir + "/" + e->d_name).c_str(), (work + "/" + e->d_name).c_str()) != 0) {
            *why = "cannot link " + mapdir + "/" + e->d_name + ": " + strerror(errno);
            closedir(d);
            return 1;
        }
    }
    if (d)
        closedir(d);
    for (int z : levels) {
        std::string name = "/config-" + std::to_string(z) + ".txt";
        if (prepareconfig(mapdir + name, work + name) != 0) {
            *why = "cannot copy " + mapdir + name + " to " + work;
            return 1;
        }
    }
    std::string start = work + "/config-" + std::to_string(levels[(levels.size() - 1) / 2]) + ".txt";
    if (writegeopos(start, work + "/geopos.txt") != 0 || writescript() != 0) {
        *why = "cannot write into " + work;
        return 1;
    }

    // The screen size of the tour is that of the configuration, as on a device whose
    // framebuffer fits its configuration.
    snprintf(configfile, sizeof configfile, "%s", start.c_str());
    width = atoi(loadconfigline("screenwidth"));
    height = atoi(loadconfigline("screenheight"));
    if (width < 48 || height < 48 || width > 4096 || height > 4096) {
        *why = "screen size " + std::to_string(width) + "x" + std::to_string(height) + " of " + start +
               " is not usable for a tour";
        return 1;
    }

    // Both FIFOs are held open for reading and writing: neither open waits for the other
    // side, and neither side sees an end of file while a viewer restarts.
    touchfd = open((work + "/touch.fifo").c_str(), O_RDWR);
    reportfd = open((work + "/report.fifo").c_str(), O_RDWR | O_NONBLOCK);
    if (touchfd < 0 || reportfd < 0) {
        *why = "cannot open the FIFOs in " + work + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

// A copy of a configuration with the three settings the tour needs. A key's value is
// taken from the first line that contains it, so the replaced lines stay in place and
// missing ones are added at the end, where no later key can be hidden by them.
static int prepareconfig(const std::string &from, const std::string &to)
{
    FILE *in = fopen(from.c_str(), "r");
    if (!in)
        return 1;
    std::string gps = work + "/gps.fifo";
    struct Replace {
        const char *key;
        std::string line;
        bool done;
    } replace[] = {{"screenrecord", "screenrecord=1", false},
                   {"killquelt", "killquelt=0", false},
                   {"gpsfifo", "gpsfifo=" + gps, false}};
    std::string text;
    char line[1024];
    while (fgets(line, sizeof line, in)) {
        char seen[sizeof line];
        memcpy(seen, line, sizeof line);
        bool read = readerline(seen);
        bool replaced = false;
        for (Replace &r : replace)
            if (!r.done && read && strstr(seen, r.key)) {
                text += r.line + "\n";
                r.done = replaced = true;
                break;
            }
        if (!replaced)
            text += line;
    }
    fclose(in);
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    for (Replace &r : replace)
        if (!r.done)
            text += r.line + "\n";
    FILE *out = fopen(to.c_str(), "w");
    if (!out)
        return 1;
    bool ok = fwrite(text.data(), 1, text.size(), out) == text.size();
    return (fclose(out) == 0 && ok) ? 0 : 1;
}

// The map's own saved position when it has one, else the middle of the starting level,
// so that the first view is not just the top-left corner.
static int writegeopos(const std::string &config, const std::string &to)
{
    FILE *in = fopen((mapdir + "/geopos.txt").c_str(), "r");
    char text[256] = "";
    if (in) {
        size_t n = fread(text, 1, sizeof text - 1, in);
        text[n] = '\0';
        fclose(in);
    } else {
        snprintf(configfile, sizeof configfile, "%s", config.c_str());
        read_config();
        double lat, lon;
        xytogeo(xtiles * xtilesize / 2, ytiles * ytilesize / 2, &lat, &lon);
        snprintf(text, sizeof text, "%lf %lf", lat, lon);
    }
    FILE *out = fopen(to.c_str(), "w");
    if (!out)
        return 1;
    bool ok = fputs(text, out) >= 0;
    return (fclose(out) == 0 && ok) ? 0 : 1;
}

// The copies are numbered across viewer restarts (each process counts its flushes from
// 1 again); the line "COPY FLUSH" tells the tour both.
static int writescript()
{
    std::string path = work + "/screenshot.sh";
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return 1;
    fprintf(f,
            "#!/bin/sh\n"
            "# karvo-tour's recorder: a copy of every shown frame, reported through a FIFO.\n"
            "cd '%s' || exit 1\n"
            "n=$(cat frames/count 2>/dev/null || echo 0)\n"
            "n=$((n + 1))\n"
            "echo \"$n\" >frames/count\n"
            "cp \"$KARVO_FBDEV\" \"frames/$n.raw\"\n"
            "echo \"$n $1\" >report.fifo\n",
            work.c_str());
    bool ok = fclose(f) == 0;
    return (ok && chmod(path.c_str(), 0755) == 0) ? 0 : 1;
}

static int startlauncher(int zoom)
{
    std::string log = outdir + "/karvo.log";
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logfd < 0) {
        fprintf(stderr, "karvo-tour: cannot write %s: %s\n", log.c_str(), strerror(errno));
        return 1;
    }
    std::string launch = bindir + "/karvo-launch", z = std::to_string(zoom);
    launcher = fork();
    if (launcher < 0) {
        fprintf(stderr, "karvo-tour: fork: %s\n", strerror(errno));
        close(logfd);
        return 1;
    }
    if (launcher == 0) {
        // A group of its own, so that the end of the tour stops the launcher, the viewer
        // and a screenshot script that may be running, and nothing else.
        setpgid(0, 0);
        setenv("KARVO_PLATFORM", "headless", 1);
        setenv("KARVO_FBDEV", (work + "/screen.raw").c_str(), 1);
        setenv("KARVO_TSDEV", (work + "/touch.fifo").c_str(), 1);
        setenv("KARVO_FB_MODE", (std::to_string(width) + "x" + std::to_string(height)).c_str(), 1);
        unsetenv("KARVO_BIN");
        dup2(logfd, 1);
        dup2(logfd, 2);
        close(touchfd);
        close(reportfd);
        signal(SIGPIPE, SIG_DFL);
        execl(launch.c_str(), launch.c_str(), work.c_str(), z.c_str(), (char *)nullptr);
        fprintf(stderr, "karvo-tour: cannot run %s: %s\n", launch.c_str(), strerror(errno));
        _exit(127);
    }
    setpgid(launcher, launcher);
    close(logfd);
    return 0;
}

static int startreplay()
{
    std::string player = bindir + "/karvo-nmea-replay", log = mapdir + "/track.nmea";
    if (access(player.c_str(), X_OK) != 0 || access(log.c_str(), R_OK) != 0) {
        fprintf(stderr, "karvo-tour: no %s or no %s\n", player.c_str(), log.c_str());
        return 1;
    }
    std::string gps = work + "/gps.fifo";
    replay = fork();
    if (replay < 0)
        return 1;
    if (replay == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        close(touchfd);
        close(reportfd);
        signal(SIGPIPE, SIG_DFL);
        execl(player.c_str(), player.c_str(), log.c_str(), gps.c_str(), "--loop", (char *)nullptr);
        _exit(127);
    }
    return 0;
}

// Waits for count more reported frames. Returns 0, or 1 with the reason printed.
static int waitframes(int count, const char *step, double seconds)
{
    for (int i = 0; i < count; i++)
        if (readreport(seconds) != 0) {
            fprintf(stderr, "karvo-tour: %s: frame %d of %d did not come within %.0f s%s\n", step, i + 1,
                    count, seconds,
                    interrupted          ? " (interrupted)"
                    : !launcherrunning() ? " (the launcher ended)"
                                         : "");
            return 1;
        }
    return 0;
}

static int readreport(double seconds)
{
    double end = now() + seconds;
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            int seq = 0, flush = 0;
            sscanf(pending.c_str(), "%d %d", &seq, &flush);
            pending.erase(0, nl + 1);
            lastseq = seq;
            lastflush = flush;
            return 0;
        }
        double left = end - now();
        if (left <= 0 || interrupted)
            return 1;
        // A launcher that ended sends nothing more; its last reports are still read.
        if (!launcherrunning() && launcherstatus >= 0) {
            char buf[256];
            ssize_t n = read(reportfd, buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, (size_t)n);
                continue;
            }
            return 1;
        }
        struct pollfd p = {reportfd, POLLIN, 0};
        int r = poll(&p, 1, (int)std::min(left * 1000, 100.0) + 1);
        if (r > 0) {
            char buf[256];
            ssize_t n = read(reportfd, buf, sizeof buf);
            if (n > 0)
                pending.append(buf, (size_t)n);
        }
    }
}

// One pen-down record: the viewer acts on every event, so a press with its release would
// count as two touches.
static void touch(int x, int y)
{
    unsigned char record[8] = {1, 0, (unsigned char)(x & 0xFF), (unsigned char)((x >> 8) & 0xFF),
                               (unsigned char)(y & 0xFF), (unsigned char)((y >> 8) & 0xFF), 0, 0};
    ssize_t n = write(touchfd, record, sizeof record);
    (void)n; // a full FIFO only means the viewer is gone; the next wait reports that
}

static int tap(int x, int y, int frames, const char *step)
{
    touch(x, y);
    return waitframes(frames, step);
}

// The information screen drains the touches pending after its flush; a touch written
// while that drain still runs is lost, so it is written after a pause and repeated if
// no map frame follows.
static int passinfoscreen(const char *step)
{
    for (int attempt = 0; attempt < 4; attempt++) {
        sleepfor(0.3);
        touch(width / 2, height / 2);
        if (readreport(attempt < 3 ? 5.0 : FRAMESECONDS) == 0)
            return 0;
        if (interrupted || !launcherrunning())
            break;
    }
    fprintf(stderr, "karvo-tour: %s: the information screen did not give way to the map\n", step);
    return 1;
}

// A touch on the centre: the cross, then the main menu.
static int openmenu(const char *step)
{
    return tap(width / 2, height / 2, 2, step);
}

static int saveframe(const char *what)
{
    char name[128];
    snprintf(name, sizeof name, "%02d-%s.png", saved, what);
    std::string raw = work + "/frames/" + std::to_string(lastseq) + ".raw", png = outdir + "/" + name;
    FILE *f = fopen(raw.c_str(), "rb");
    std::vector<unsigned char> frame((size_t)width * height * 2);
    size_t got = f ? fread(frame.data(), 1, frame.size(), f) : 0;
    if (f)
        fclose(f);
    char why[512];
    if (got != frame.size()) {
        fprintf(stderr, "karvo-tour: %s: frame copy %s is incomplete\n", what, raw.c_str());
        return 1;
    }
    if (writefbpng(frame.data(), width, height, png.c_str(), why, sizeof why) != 0) {
        fprintf(stderr, "karvo-tour: %s\n", why);
        return 1;
    }
    printf("%s\n", png.c_str());
    fflush(stdout);
    saved++;
    return 0;
}

static bool launcherrunning()
{
    if (launcher <= 0)
        return false;
    int status;
    pid_t r = waitpid(launcher, &status, WNOHANG);
    if (r == launcher) {
        launcherstatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        launcher = -1;
        return false;
    }
    return r == 0;
}

static void sleepfor(double seconds)
{
    struct timespec t = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR && !interrupted) {
    }
}

static double now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Stops what the tour started (the launcher's whole group, the player) and removes the
// scratch folder; the links in it are removed, never followed.
static void cleanup()
{
    if (launcherrunning())
        kill(-launcher, SIGTERM);
    if (replay > 0)
        kill(replay, SIGTERM);
    double end = now() + 3;
    while (launcherrunning() && now() < end)
        sleepfor(0.02);
    if (launcherrunning()) {
        kill(-launcher, SIGKILL);
        waitpid(launcher, nullptr, 0);
        launcher = -1;
    }
    if (replay > 0) {
        waitpid(replay, nullptr, 0);
        replay = -1;
    }
    if (touchfd >= 0)
        close(touchfd);
    if (reportfd >= 0)
        close(reportfd);
    touchfd = reportfd = -1;
    if (!work.empty())
        nftw(work.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
}

static int removeentry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}


static void stop(int)
{
    interrupted = 1;
}
