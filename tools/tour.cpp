// karvo-tour: drives the real viewer headless through every screen and saves the frames
// worth showing as OUTDIR/NN-what.png.
//
// The tour never changes MAPDIR. It works in a scratch folder of its own: the zoom
// folders of MAPDIR linked in, each configuration copied with screenrecord=1, its own
// FIFO for the GPS and killquelt=0 (so no device program is stopped and nothing reboots),
// and the lockstep driver's ./screenshot.sh, which reports every shown frame. Each step
// of the tour is one touch; the driver sees when the viewer waits for the next one, so
// every touch is acted on and the frame then on the screen is the step's result.
#include "config/configkeys.h"
#include "window/pngwrite.h"
#include "geo/calibration.h"
#include "levels.h"
#include "lockstep.h"
#include "rmcsentence.h"
#include "selfpath.h"
#include "textfile.h"
#include "usage.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char USAGE[] = "usage: karvo-tour MAPDIR OUTDIR\n";
static const char HELP[] =
    "Runs the viewer headless on the map folder MAPDIR (its config-Z.txt files, as\n"
    "karvo-mapconfig writes them) through every screen and saves the frames worth showing\n"
    "as OUTDIR/NN-what.png, printing each path. MAPDIR is left as it is; the viewer's output\n"
    "goes to OUTDIR/karvo.log. GPS-Pos replays MAPDIR/track.nmea, or without one a track\n"
    "made from the calibration, with karvo-nmea-replay.\n";

// A frame may take a while on a loaded machine; the GPS centring waits for five samples.
static const double FRAMESECONDS = 20, GPSSECONDS = 60;

// Where the steps touch: positions well inside the zones of the map view (bands of a
// third of the screen along the edges), of the menus (a 3×3 grid) and of the pointer
// tools (a point to show, the EXIT corner).
enum Spot {
    NOWHERE, CENTRE, RIGHT, DOWNRIGHT, DOWN, DOWNLEFT, LEFT, UPLEFT, UP, UPRIGHT,
    ZOOMOUT, GEOCOORDS, ZOOMIN, GPSPOS, CALIBRATE, SCROLLSPEED, DEBUG, EXITKARVO,
    CALIPOINT, GEOPOINT, EXITCORNER, SPOTS,
    PIXELS500 = DEBUG // the scroll speed menu's button where the main menu has "Debug on/off"
};

// What a step waits for after its touch: the viewer waiting for the next one, only the
// next frame (the touch's mark), or the launcher's end.
enum Until { READY, NEXTFRAME, END };

struct Step {
    const char *name; // in messages
    Spot touch;
    Until until;
    const char *save; // the frame then on the screen is kept as NN-save.png
    bool gps;         // only when a GPS track is replayed
};

static const Step tour[] = {
    {"start", NOWHERE, READY, "info", false},
    {"first map", CENTRE, READY, "map", false},
    {"scroll-right", RIGHT, NEXTFRAME, "touch-right", false},
    {"scroll-right", NOWHERE, READY, "scroll-right", false},
    {"scroll-down-right", DOWNRIGHT, READY, "scroll-down-right", false},
    {"scroll-down", DOWN, READY, "scroll-down", false},
    {"scroll-down-left", DOWNLEFT, READY, "scroll-down-left", false},
    {"scroll-left", LEFT, READY, "scroll-left", false},
    {"scroll-up-left", UPLEFT, READY, "scroll-up-left", false},
    {"scroll-up", UP, READY, "scroll-up", false},
    {"scroll-up-right", UPRIGHT, READY, "scroll-up-right", false},
    // The menu, closed with its centre button.
    {"menu", CENTRE, READY, "menu", false},
    {"exit menu", CENTRE, READY, "menu-closed", false},
    // Scroll speed: the submenu, then "500 Pixel"; the main menu is shown again and closes.
    {"scrollspeed", CENTRE, READY, nullptr, false},
    {"scrollspeed menu", SCROLLSPEED, READY, "scrollspeed-menu", false},
    {"500 pixels", PIXELS500, READY, nullptr, false},
    {"scroll by 500", RIGHT, READY, "scroll-500-right", false},
    // Debug on: tiles loaded from now on carry their debug annotation; long steps reach
    // tiles that were never loaded before.
    {"debug on", CENTRE, READY, nullptr, false},
    {"debug on", DEBUG, READY, nullptr, false},
    {"debug scroll", DOWN, READY, nullptr, false},
    {"debug scroll", LEFT, READY, "debug-tiles", false},
    {"debug off", CENTRE, READY, nullptr, false},
    {"debug off", DEBUG, READY, nullptr, false},
    // Calibrate: the plain view, one touch with its map pixel, then the EXIT corner.
    {"calibrate", CENTRE, READY, nullptr, false},
    {"calibrate", CALIBRATE, READY, nullptr, false},
    {"calibrate touch", CALIPOINT, READY, "calibrate", false},
    {"calibrate exit", EXITCORNER, READY, nullptr, false},
    // Geo-Coords: as Calibrate, but the last frame stays until one more touch.
    {"geo-coords", CENTRE, READY, nullptr, false},
    {"geo-coords", GEOCOORDS, READY, nullptr, false},
    {"geo-coords touch", GEOPOINT, READY, "geo-coords", false},
    {"geo-coords exit", EXITCORNER, READY, nullptr, false},
    {"geo-coords leave", CENTRE, READY, nullptr, false},
    // GPS-Pos: five samples from the replayed track; the next map pass shows the view there.
    {"gps-pos", CENTRE, READY, nullptr, true},
    {"gps-pos", GPSPOS, READY, "gps-pos", true},
    // Zoom in: the mark, then the launcher starts the viewer on the finer level.
    {"zoom in", CENTRE, READY, nullptr, false},
    {"zoom in", ZOOMIN, READY, "zoom-in-info", false},
    {"zoom in", CENTRE, READY, "zoom-in", false},
    // Zoom out: no mark; the viewer ends at once.
    {"zoom out", CENTRE, READY, nullptr, false},
    {"zoom out", ZOOMOUT, READY, nullptr, false},
    {"zoom out", CENTRE, READY, "zoom-out", false},
    {"exit", CENTRE, READY, nullptr, false},
    {"exit", EXITKARVO, END, nullptr, false},
};

struct Place {
    int x, y;
};

// What the tour takes from the starting level's configuration.
struct LevelView {
    int screenwidth, screenheight;
    int xtiles, ytiles, xtilesize, ytilesize;
    CalibrationPoints calibration;
};

static std::string mapdir, outdir, work, bindir, startconfig;
static int startzoom, width, height;
static LevelView view;
static Place spots[SPOTS];
static Lockstep step;
static pid_t replay = -1;
static int saved;
static volatile sig_atomic_t interrupted, launchergroup;

static int parseargs(int argc, char **argv);
static int setup(std::string *why);
static int findbindir(std::string *why);
static int openmapdir(std::string *why);
static int makework(std::string *why);
static int linklevels(std::string *why);
static int copyconfigs(std::string *why);
static int readview(std::string *why);
static int writegeopos(std::string *why);
static int prepareconfig(const std::string &from, const std::string &to);
static void mappoint(int part, double *lat, double *lon);
static int writetrack(const std::string &to, std::string *why);
static int startlauncher();
static int startreplay(std::string *why);
static int runtour();
static int runstep(const Step &s);
static int waitend();
static int saveframe(const char *what);
static int startlevel(const std::vector<int> &levels);
static void placespots();
static void cleanup();
static void stop(int sig);

int main(int argc, char **argv)
{
    int status = parseargs(argc, argv);
    if (status >= 0)
        return status;
    signal(SIGINT, stop);
    signal(SIGTERM, stop);
    signal(SIGPIPE, SIG_IGN);

    std::string why;
    if (setup(&why) != 0) {
        fprintf(stderr, "karvo-tour: %s\n", why.c_str());
        cleanup();
        return 1;
    }
    if (startlauncher() != 0) {
        cleanup();
        return 1;
    }
    int failed = runtour();
    cleanup();
    if (failed) {
        fprintf(stderr, "karvo-tour: see %s/karvo.log\n", outdir.c_str());
        return 1;
    }
    printf("karvo-tour: %d frames in %s\n", saved, outdir.c_str());
    return 0;
}

// -1 when the tour is to run, else the exit status.
static int parseargs(int argc, char **argv)
{
    int status = answerargs(argc, argv, 2, 2, USAGE, HELP);
    if (status >= 0)
        return status;
    mapdir = argv[1];
    outdir = argv[2];
    return -1;
}

static int setup(std::string *why)
{
    static int (*const parts[])(std::string *) = {findbindir,  openmapdir, makework,  linklevels,
                                                  copyconfigs, readview,   writegeopos};
    for (int (*part)(std::string *) : parts)
        if (part(why) != 0)
            return 1;
    placespots();
    return 0;
}

static int findbindir(std::string *why)
{
    bindir = programfolder();
    if (bindir.empty()) {
        *why = "cannot find its own folder";
        return 1;
    }
    if (access((bindir + "/karvo-launch").c_str(), X_OK) != 0) {
        *why = "no karvo-launch next to karvo-tour in " + bindir;
        return 1;
    }
    return 0;
}

static int openmapdir(std::string *why)
{
    char resolved[4096];
    if (!realpath(mapdir.c_str(), resolved)) {
        *why = "cannot open " + mapdir + ": " + strerror(errno);
        return 1;
    }
    mapdir = resolved;
    if (listlevels(mapdir).empty()) {
        *why = "no config-Z.txt in " + mapdir + " (karvo-mapconfig writes them)";
        return 1;
    }
    if (mkdir(outdir.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot create " + outdir + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

// The scratch folder with the driver's FIFOs and script, and the FIFO for the GPS.
static int makework(std::string *why)
{
    work = makescratch("tour");
    if (work.empty()) {
        *why = std::string("cannot create a scratch folder: ") + strerror(errno);
        return 1;
    }
    if (preparelockstep(work, why) != 0 || openlockstep(&step, work, why) != 0)
        return 1;
    if (mkfifo((work + "/gps.fifo").c_str(), 0600) != 0) {
        *why = "cannot prepare " + work + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

// The zoom folders of the map, linked in (the tree may be large and is not ours).
static int linklevels(std::string *why)
{
    std::vector<int> folders;
    listnumbered(mapdir, "", &folders);
    for (int z : folders) {
        std::string from = mapdir + "/" + std::to_string(z);
        if (symlink(from.c_str(), (work + "/" + std::to_string(z)).c_str()) != 0) {
            *why = "cannot link " + from + ": " + strerror(errno);
            return 1;
        }
    }
    return 0;
}

static int copyconfigs(std::string *why)
{
    std::vector<int> levels = listlevels(mapdir);
    for (int z : levels) {
        std::string name = "/config-" + std::to_string(z) + ".txt";
        if (prepareconfig(mapdir + name, work + name) != 0) {
            *why = "cannot copy " + mapdir + name + " to " + work;
            return 1;
        }
    }
    startzoom = startlevel(levels);
    startconfig = work + "/config-" + std::to_string(startzoom) + ".txt";
    return 0;
}

// The starting level as the viewer reads it. The screen size of the tour is that of the
// configuration, as on a device whose framebuffer fits its configuration.
static int readview(std::string *why)
{
    LevelView &v = view;
    CalibrationPoints &c = v.calibration;
    const struct {
        const char *key;
        int *to;
    } ints[] = {{"screenwidth", &v.screenwidth}, {"screenheight", &v.screenheight}, {"xtiles", &v.xtiles},
                {"ytiles", &v.ytiles},           {"xtilesize", &v.xtilesize},       {"ytilesize", &v.ytilesize},
                {"cali_x1", &c.x1},              {"cali_y1", &c.y1},                {"cali_x2", &c.x2},
                {"cali_y2", &c.y2}};
    const struct {
        const char *key;
        double *to;
    } doubles[] = {{"cali_lat1", &c.lat1}, {"cali_long1", &c.long1}, {"cali_lat2", &c.lat2}, {"cali_long2", &c.long2}};
    char value[255];
    for (const auto &k : ints) {
        findconfigvalue(startconfig.c_str(), k.key, value, sizeof value);
        *k.to = readerint(value);
    }
    for (const auto &k : doubles) {
        findconfigvalue(startconfig.c_str(), k.key, value, sizeof value);
        *k.to = readerdouble(value);
    }
    width = v.screenwidth;
    height = v.screenheight;
    if (width < 48 || height < 48 || width > 4096 || height > 4096) {
        *why = "screen size " + std::to_string(width) + "x" + std::to_string(height) + " of " + startconfig +
               " is not usable for a tour";
        return 1;
    }
    return 0;
}

// The map's own saved position when it has one, else the middle of the starting level,
// so that the first view is not just the top-left corner.
static int writegeopos(std::string *why)
{
    FILE *in = fopen((mapdir + "/geopos.txt").c_str(), "r");
    char text[256] = "";
    if (in) {
        size_t n = fread(text, 1, sizeof text - 1, in);
        text[n] = '\0';
        fclose(in);
    } else {
        double lat, lon;
        mappoint(2, &lat, &lon);
        snprintf(text, sizeof text, "%lf %lf", lat, lon);
    }
    return writetextfile(work + "/geopos.txt", text, why);
}

// The position of the map pixel at 1/part of the map's width and height.
static void mappoint(int part, double *lat, double *lon)
{
    pixeltogeo(view.calibration, view.xtiles * view.xtilesize / part, view.ytiles * view.ytilesize / part, lat, lon);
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
    std::string why;
    return writetextfile(to, text, &why);
}

// GPS-Pos needs positions inside the map: a few fixes at the map pixel halfway between
// the middle and the top-left corner, from the calibration of the starting level. The
// viewer reads no hemisphere, so the unsigned degrees of the calibration go in as they are.
static int writetrack(const std::string &to, std::string *why)
{
    double lat, lon;
    mappoint(4, &lat, &lon);
    if (!std::isfinite(lat) || !std::isfinite(lon) || lat < 0 || lat >= 90 || lon < 0 || lon >= 180) {
        char where[96];
        snprintf(where, sizeof where, "%g %g", lat, lon);
        *why = "the calibration of config-" + std::to_string(startzoom) + ".txt puts the map at " + where +
               ", outside the degrees an NMEA line gives (0 to 90, 0 to 180)";
        return 1;
    }
    std::string track;
    for (int i = 0; i < 10; i++)
        track += rmcsentence({12 * 3600 + 5 * i, lat, lon, 0.0, 0.0, "010125"});
    return writetextfile(to, track, why);
}

static int startlauncher()
{
    std::string log = outdir + "/karvo.log";
    int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (logfd < 0) {
        fprintf(stderr, "karvo-tour: cannot write %s: %s\n", log.c_str(), strerror(errno));
        return 1;
    }
    close(logfd);
    ChildSetup launch;
    launch.out = launch.err = log;
    launch.env = {"KARVO_BIN"};
    std::string mode = std::to_string(width) + "x" + std::to_string(height);
    if (startlockstep(&step, {bindir + "/karvo-launch", work, std::to_string(startzoom)}, mode, launch) != 0) {
        fprintf(stderr, "karvo-tour: fork: %s\n", strerror(errno));
        return 1;
    }
    launchergroup = step.pid;
    return 0;
}

// The map's own track when it has one, else one made from the calibration; 0, or 1 with
// why set to what is missing.
static int startreplay(std::string *why)
{
    std::string player = bindir + "/karvo-nmea-replay", track = mapdir + "/track.nmea";
    if (access(player.c_str(), X_OK) != 0) {
        *why = "no karvo-nmea-replay next to karvo-tour in " + bindir;
        return 1;
    }
    if (access(track.c_str(), R_OK) != 0) {
        std::string made;
        track = work + "/track.nmea";
        if (writetrack(track, &made) != 0) {
            *why = "no " + mapdir + "/track.nmea, and no track can be made: " + made;
            return 1;
        }
    }
    ChildSetup quiet;
    quiet.out = "/dev/null";
    replay = startchild({player, track, work + "/gps.fifo", "--loop"}, quiet);
    if (replay <= 0) {
        *why = std::string("cannot start ") + player + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

static int runtour()
{
    std::string why;
    bool gps = startreplay(&why) == 0;
    if (!gps)
        fprintf(stderr, "karvo-tour: %s: GPS-Pos left out\n", why.c_str());
    for (const Step &s : tour)
        if ((gps || !s.gps) && runstep(s) != 0)
            return 1;
    return 0;
}

// One touch and what follows it. Returns 0, or 1 with the reason printed.
static int runstep(const Step &s)
{
    if (s.touch != NOWHERE)
        writetouch(&step, spots[s.touch].x, spots[s.touch].y);
    if (s.until == END)
        return waitend();
    double seconds = s.gps ? GPSSECONDS : FRAMESECONDS;
    int frame = s.until == READY ? waitready(&step, seconds) : waitframe(&step, seconds);
    if (frame < 0) {
        fprintf(stderr, "karvo-tour: %s: %s within %.0f s%s\n", s.name,
                s.until == READY ? "the viewer did not wait for a touch" : "no frame came", seconds,
                interrupted               ? " (interrupted)"
                : !lockstepalive(&step)   ? " (the launcher ended)"
                                          : "");
        return 1;
    }
    return s.save ? saveframe(s.save) : 0;
}

// "Exit KARVO" ends the viewer with status 0, and the launcher with it.
static int waitend()
{
    int status = waitlockstepexit(&step, FRAMESECONDS);
    if (status != 0) {
        fprintf(stderr, "karvo-tour: exit: the launcher %s\n", status < 0 ? "did not end" : "ended with a failure");
        return 1;
    }
    return 0;
}

static int saveframe(const char *what)
{
    char name[128];
    snprintf(name, sizeof name, "%02d-%s.png", saved, what);
    std::string raw = work + "/frames/" + std::to_string(step.last) + ".raw", png = outdir + "/" + name;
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

// The finest level but one: both zooms have a level to go to, and the map is as large as
// the tree has it, so that the tour's steps leave tiles it has never loaded for the
// debug annotations to show on.
static int startlevel(const std::vector<int> &levels)
{
    return levels[levels.size() < 2 ? 0 : levels.size() - 2];
}

static void placespots()
{
    int left = width / 12, right = width - width / 12, top = height / 12, bottom = height - height / 12;
    int cx = width / 2, cy = height / 2;
    int mleft = width / 6, mright = width - width / 6, mtop = height / 6, mbottom = height - height / 6;
    spots[CENTRE] = {cx, cy};
    spots[RIGHT] = {right, cy};
    spots[DOWNRIGHT] = {right, bottom};
    spots[DOWN] = {cx, bottom};
    spots[DOWNLEFT] = {left, bottom};
    spots[LEFT] = {left, cy};
    spots[UPLEFT] = {left, top};
    spots[UP] = {cx, top};
    spots[UPRIGHT] = {right, top};
    spots[ZOOMOUT] = {mleft, mtop};
    spots[GEOCOORDS] = {cx, mtop};
    spots[ZOOMIN] = {mright, mtop};
    spots[GPSPOS] = {mleft, cy};
    spots[CALIBRATE] = {mright, cy};
    spots[SCROLLSPEED] = {mleft, mbottom};
    spots[DEBUG] = {cx, mbottom};
    spots[EXITKARVO] = {mright, mbottom};
    spots[CALIPOINT] = {width / 3, 2 * height / 3};
    spots[GEOPOINT] = {2 * width / 3, height / 2};
    spots[EXITCORNER] = {width - 10, 10};
}

// Stops what the tour started (the launcher's whole group, the player) and removes the
// scratch folder; the links in it are removed, never followed.
static void cleanup()
{
    closelockstep(&step);
    if (replay > 0) {
        kill(replay, SIGTERM);
        waitchild(replay, 1e9);
        replay = -1;
    }
    removetree(work);
}

// The waits end once the launcher's group is gone.
static void stop(int)
{
    interrupted = 1;
    if (launchergroup > 0)
        kill(-launchergroup, SIGTERM);
}
