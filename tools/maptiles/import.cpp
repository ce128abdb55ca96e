#include "import.h"
#include "hash.h"
#include "mapfolder.h"
#include "pmtiles.h"
#include "tileimage.h"
#include "tilerecord.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <malloc.h>
#include <mutex>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

std::string importfolder;
int importtilesize = 256;
bool importpalette;
long importbackground = -1;
Region importregion = {true, 0, 0, 0, 0};
Survey importsurvey;
int importscreenw = 480, importscreenh = 272;
bool refusedlevels[PLAN_LEVELS];
bool droppedlevels[PLAN_LEVELS];
std::atomic<long> tilesdone, fileswritten, filesunchanged, tilesskipped;

struct Job {
    int z;
    uint32_t x, y;
    std::vector<unsigned char> bytes;
    int levels;      // zoom levels down its pieces go, from its header; -1 unknown
    uint64_t pixels; // decoded size, from its header
};

// The archive level whose tiles each folder level takes, told by the first tile that
// lands there: a level cut from larger tiles of a coarser level and one of its own are
// never mixed, whatever order the workers finish in.
static int feeder[PLAN_LEVELS];
static bool mixreported[PLAN_LEVELS][PLAN_LEVELS];
static uint64_t pixelsinflight, bytesinflight;

// The queue holds at most two tiles per worker, and tiles wait while those in flight hold
// PIXELSINFLIGHT decoded pixels or BYTESINFLIGHT archive bytes: memory stays at a few
// tiles whatever the archive's size and the number of workers.
static std::mutex queuelock;
static std::condition_variable queuechanged;
static std::deque<Job> queue;
static size_t queuelimit;
static bool closing;
static std::vector<std::thread> workers;
static std::string failure;
static std::atomic<bool> failed;

static std::mutex linelock; // report lines and the progress line share standard error
static bool progressshown;
static std::chrono::steady_clock::time_point started, lastshown;

static void work();
static bool admit(Job &job);
static void handle(Job &job);
static bool unchanged(const Job &job, const TileRecord *r);
static bool sameplaces(const Job &job, uint64_t *print, uint32_t *bytes, long *files);
static void addfile(int z, uint32_t x, uint32_t y, const struct stat &st, uint64_t *print, uint32_t *bytes);
static bool writepiece(gdImagePtr piece, int z, uint32_t x, uint32_t y, uint64_t *print, uint32_t *bytes);
static int cutlevels(int w, int h, int z);
static void fail(const std::string &why);

void startimport(int jobs)
{
    quietdecoder();
    started = std::chrono::steady_clock::now();
    lastshown = started - std::chrono::seconds(1); // the first tile shows the line
    closing = false;
    queuelimit = 2 * (size_t)jobs;
    for (int &f : feeder)
        f = -1;
    memset(droppedlevels, 0, sizeof droppedlevels);
    memset(mixreported, 0, sizeof mixreported);
    if (jobs > 1)
        for (int i = 0; i < jobs; i++)
            workers.emplace_back(work);
}

void queuetile(int z, uint32_t x, uint32_t y, std::vector<unsigned char> &&bytes)
{
    Job job{z, x, y, std::move(bytes), -1, 0};
    int w = 0, h = 0;
    if (tilepixels(job.bytes.data(), job.bytes.size(), &w, &h)) {
        job.levels = cutlevels(w, h, z);
        job.pixels = (uint64_t)w * (uint64_t)h;
    }
    if (!admit(job)) {
        tilesskipped++;
        tilesdone++;
        return;
    }
    if (workers.empty()) {
        handle(job);
        return;
    }
    std::unique_lock<std::mutex> hold(queuelock);
    uint64_t pixels = job.pixels, size = job.bytes.size();
    queuechanged.wait(hold, [&] {
        return queue.size() < queuelimit && (pixelsinflight == 0 || pixelsinflight + pixels <= PIXELSINFLIGHT) &&
               (bytesinflight == 0 || bytesinflight + size <= BYTESINFLIGHT);
    });
    pixelsinflight += pixels;
    bytesinflight += size;
    queue.push_back(std::move(job));
    queuechanged.notify_all();
}

int checkcard(const std::string &out, const Survey &s, const bool refused[PLAN_LEVELS], std::string *why)
{
    struct statvfs fs;
    std::string where = out;
    if (statvfs(where.c_str(), &fs) != 0) {
        size_t slash = where.find_last_of('/');
        where = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
        if (statvfs(where.c_str(), &fs) != 0)
            return 0; // the folder cannot be made either: startfolder says why
    }
    Space space{(uint64_t)fs.f_bavail * fs.f_frsize, (uint64_t)fs.f_frsize, (uint64_t)fs.f_favail, 0, 0};
    if (fs.f_files == 0)
        space.freefiles = 0;
    recordtotals(&space.keptfiles, &space.keptbytes);
    if (checkspace(s, refused, space, why) == 0)
        return 0;
    *why = out + ": " + *why;
    return 1;
}

void reportgrid(int z, const char *problems)
{
    std::lock_guard<std::mutex> hold(linelock);
    fprintf(stderr, "%skarvo-maptiles: zoom %d: the viewer cannot show this grid:%s (a smaller --bbox or --zoom leaves it out)\n",
            progressshown ? "\r\033[K" : "", z, problems);
    progressshown = false;
}

uint64_t encoderprint(bool palette)
{
    uint64_t print = 0;
    for (int colours : {4, 1 << 24}) {
        gdImagePtr im = gdImageCreateTrueColor(16, 16);
        if (!im)
            return 0;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                im->tpixels[y][x] = (int)(((unsigned)(x * 16 + y) * 2654435761u) % (unsigned)colours) & 0xFFFFFF;
        std::vector<unsigned char> png;
        if (encodepng(im, palette, &png) == 0)
            print = hashbytes(png.data(), png.size(), print);
        gdImageDestroy(im);
    }
    return print;
}

int finishimport(std::string *why)
{
    {
        std::lock_guard<std::mutex> hold(queuelock);
        closing = true;
    }
    queuechanged.notify_all();
    for (std::thread &t : workers)
        t.join();
    workers.clear();
    if (failed) {
        *why = failure;
        return 1;
    }
    return 0;
}

bool importfailed()
{
    return failed;
}

void reporttile(int z, uint32_t x, uint32_t y, const std::string &problem)
{
    reportskip("tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) +
               ": " + problem);
}

void reportskip(const std::string &what)
{
    std::lock_guard<std::mutex> hold(linelock);
    fprintf(stderr, "%skarvo-maptiles: %s, skipped\n", progressshown ? "\r\033[K" : "", what.c_str());
    progressshown = false;
}

void showprogress(long total, bool final)
{
    static const bool terminal = isatty(2);
    if (!terminal)
        return;
    std::lock_guard<std::mutex> hold(linelock);
    auto now = std::chrono::steady_clock::now();
    if (final) {
        if (progressshown)
            fprintf(stderr, "\r\033[K");
        progressshown = false;
        return;
    }
    if (now - lastshown < std::chrono::milliseconds(250))
        return;
    lastshown = now;
    long done = tilesdone;
    double seconds = std::chrono::duration<double>(now - started).count();
    double rate = seconds > 0 ? done / seconds : 0;
    long left = rate > 0 ? (long)((total - done) / rate) : 0;
    fprintf(stderr, "\r\033[K%ld of %ld tiles, %.0f tiles/s, %ld:%02ld left", done, total, rate,
            left / 60, left % 60);
    fflush(stderr);
    progressshown = true;
}

static void work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(queuelock);
            queuechanged.wait(hold, [] { return closing || !queue.empty(); });
            if (queue.empty())
                return;
            job = std::move(queue.front());
            queue.pop_front();
        }
        queuechanged.notify_all();
        handle(job);
#ifdef __GLIBC__
        // The decoder allocates a large image row by row in this thread's own heap, which
        // would keep it after the image is freed: every worker would end up holding the
        // largest tile it ever decoded, and the budget would bound nothing.
        if (job.pixels >= (1u << 20))
            malloc_trim(0);
#endif
        {
            std::lock_guard<std::mutex> hold(queuelock);
            pixelsinflight -= job.pixels;
            bytesinflight -= job.bytes.size();
        }
        queuechanged.notify_all();
    }
}

// Decided on the reading thread, in the archive's order: false for a tile that goes to no
// level (reported once per level).
static bool admit(Job &job)
{
    if (job.levels < 0)
        return true; // the decoder says what is wrong with it
    int level = job.z + job.levels;
    if (feeder[level] < 0) {
        feeder[level] = job.z;
        uint32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        const char *problems = nullptr;
        if (job.levels > 0 && !refusedlevels[level] &&
            cutgrid(importsurvey.level[job.z], importregion, job.z, job.levels, &xmin, &xmax, &ymin, &ymax))
            problems = gridproblem(xmax - xmin + 1ull, ymax - ymin + 1ull, importtilesize, importscreenw,
                                   importscreenh);
        if (problems) {
            reportgrid(level, problems);
            refusedlevels[level] = true;
        } else if (job.levels > 0) {
            // Now that the files per tile are known, the card must hold them too.
            Survey cut{};
            LevelSurvey &l = cut.level[level];
            l = LevelSurvey{std::min<uint64_t>(importsurvey.level[job.z].tiles << (2 * job.levels),
                                               (xmax - xmin + 1ull) * (ymax - ymin + 1ull)),
                            xmin, xmax, ymin, ymax, importsurvey.level[job.z].bytes};
            bool none[PLAN_LEVELS] = {};
            std::string why;
            if (checkcard(importfolder, cut, none, &why) != 0) {
                fail(why);
                return false;
            }
        }
    }
    if (refusedlevels[level]) {
        droppedlevels[job.z] = true;
        return false;
    }
    if (feeder[level] == job.z)
        return true;
    droppedlevels[job.z] = true;
    if (!mixreported[level][job.z]) {
        mixreported[level][job.z] = true;
        reportskip("zoom " + std::to_string(level) + ": the " + std::to_string(importtilesize << job.levels) +
                   "-pixel tiles of zoom " + std::to_string(job.z) + " land on the files that the tiles of zoom " +
                   std::to_string(feeder[level]) + " give");
    }
    return false;
}

// How many levels down a tile of w × h pixels at zoom z goes, or -1 when it is no square
// of the tile size times a power of two.
static int cutlevels(int w, int h, int z)
{
    int levels = 0;
    while (levels < 8 && (importtilesize << levels) < w)
        levels++;
    return h == w && (importtilesize << levels) == w && z + levels <= 30 ? levels : -1;
}

static void handle(Job &job)
{
    uint64_t source = hashbytes(job.bytes.data(), job.bytes.size());
    uint64_t id = zxytotileid(job.z, job.x, job.y);
    const TileRecord *r = findrecord(id);
    if (r && r->source == source && unchanged(job, r)) {
        keeprecord(*r);
        tilesdone++;
        return;
    }
    std::string why;
    gdImagePtr im = decodetile(job.bytes.data(), job.bytes.size(), &why);
    if (!im) {
        reporttile(job.z, job.x, job.y, why);
        tilesskipped++;
        tilesdone++;
        return;
    }
    if (importbackground >= 0)
        flattentile(im, (int)importbackground);
    // A tile of twice (four times, ...) the wanted size holds the four (sixteen, ...)
    // tiles of the next (second next, ...) zoom level that cover the same ground.
    int side = gdImageSX(im), levels = cutlevels(side, gdImageSY(im), job.z);
    if (levels < 0) {
        reporttile(job.z, job.x, job.y,
                   std::to_string(side) + "x" + std::to_string(gdImageSY(im)) + " pixels, not " +
                       std::to_string(importtilesize) + " square or a power of two times that");
        gdImageDestroy(im);
        tilesskipped++;
        tilesdone++;
        return;
    }
    uint32_t n = 1u << levels;
    uint64_t print = 0;
    uint32_t bytes = 0;
    bool complete = true;
    for (uint32_t j = 0; j < n && !failed; j++)
        for (uint32_t i = 0; i < n && !failed; i++) {
            int z = job.z + levels;
            uint32_t x = job.x * n + i, y = job.y * n + j;
            if (!inregion(importregion, z, x, y))
                continue;
            gdImagePtr piece = levels ? cutpiece(im, importtilesize, (int)i, (int)j) : im;
            if (!piece) {
                fail("out of memory");
                break;
            }
            complete = writepiece(piece, z, x, y, &print, &bytes) && complete;
            if (piece != im)
                gdImageDestroy(piece);
        }
    gdImageDestroy(im);
    if (complete && !failed)
        keeprecord(TileRecord{id, source, print, bytes, (uint32_t)levels});
    tilesdone++;
}

// True when the record says the tile's files on the card are the ones it makes.
static bool unchanged(const Job &job, const TileRecord *r)
{
    if (job.levels < 0 || (int)r->levels != job.levels)
        return false;
    uint64_t print;
    uint32_t bytes;
    long files;
    if (!sameplaces(job, &print, &bytes, &files) || print != r->files)
        return false;
    filesunchanged += files;
    return true;
}

static bool sameplaces(const Job &job, uint64_t *print, uint32_t *bytes, long *files)
{
    *print = 0;
    *bytes = 0;
    *files = 0;
    uint32_t n = 1u << job.levels;
    int z = job.z + job.levels;
    for (uint32_t j = 0; j < n; j++)
        for (uint32_t i = 0; i < n; i++) {
            uint32_t x = job.x * n + i, y = job.y * n + j;
            struct stat st;
            if (!inregion(importregion, z, x, y))
                continue;
            if (!stattile(importfolder, z, x, y, &st))
                return false;
            addfile(z, x, y, st, print, bytes);
            ++*files;
        }
    return true;
}

static void addfile(int z, uint32_t x, uint32_t y, const struct stat &st, uint64_t *print, uint32_t *bytes)
{
    int64_t fields[] = {z, x, y, (int64_t)st.st_size, (int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec};
    *print = hashbytes(fields, sizeof fields, *print);
    uint64_t sum = *bytes + (uint64_t)st.st_size;
    *bytes = sum > UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}

static bool writepiece(gdImagePtr piece, int z, uint32_t x, uint32_t y, uint64_t *print, uint32_t *bytes)
{
    std::vector<unsigned char> png;
    if (encodepng(piece, importpalette, &png) != 0) {
        fail("cannot encode a PNG tile (out of memory?)");
        return false;
    }
    struct stat st;
    std::string why;
    int rc = writetile(importfolder, z, x, y, png, &st, &why);
    if (rc < 0) {
        fail(why);
        return false;
    }
    (rc == 0 ? fileswritten : filesunchanged)++;
    addfile(z, x, y, st, print, bytes);
    return true;
}

static void fail(const std::string &why)
{
    std::lock_guard<std::mutex> hold(queuelock);
    if (!failed)
        failure = why;
    failed = true;
}
