#include "import.h"
#include "mapfolder.h"
#include "mercator.h"
#include "tileimage.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

std::string importfolder;
int importtilesize = 256;
bool importpalette;
Region importregion = {true, 0, 0, 0, 0};
std::atomic<long> tilesdone, fileswritten, filesunchanged, tilesskipped;

struct Job {
    int z;
    uint32_t x, y;
    std::vector<unsigned char> bytes;
};

// The queue holds at most two tiles per worker: memory stays at a few tiles per thread
// whatever the archive's size.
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
static void handle(Job &job);
static void writepiece(gdImagePtr piece, int z, uint32_t x, uint32_t y);
static void fail(const std::string &why);

bool tilerange(const Region &r, int z, uint32_t *xmin, uint32_t *xmax, uint32_t *ymin, uint32_t *ymax)
{
    double side = std::ldexp(1.0, z);
    double x0 = 0, x1 = side, y0 = 0, y1 = side;
    if (!r.all) {
        x0 = std::floor(mercatorx(r.west, side));
        x1 = std::ceil(mercatorx(r.east, side));
        y0 = std::floor(mercatory(r.north, side));
        y1 = std::ceil(mercatory(r.south, side));
    }
    x0 = std::max(x0, 0.0);
    y0 = std::max(y0, 0.0);
    x1 = std::min(x1, side);
    y1 = std::min(y1, side);
    if (x0 >= x1 || y0 >= y1)
        return false;
    *xmin = (uint32_t)x0;
    *xmax = (uint32_t)x1 - 1;
    *ymin = (uint32_t)y0;
    *ymax = (uint32_t)y1 - 1;
    return true;
}

bool inregion(const Region &r, int z, uint32_t x, uint32_t y)
{
    uint32_t xmin, xmax, ymin, ymax;
    return tilerange(r, z, &xmin, &xmax, &ymin, &ymax) && x >= xmin && x <= xmax && y >= ymin &&
           y <= ymax;
}

void startimport(int jobs)
{
    quietdecoder();
    started = std::chrono::steady_clock::now();
    lastshown = started - std::chrono::seconds(1); // the first tile shows the line
    closing = false;
    queuelimit = 2 * (size_t)jobs;
    if (jobs > 1)
        for (int i = 0; i < jobs; i++)
            workers.emplace_back(work);
}

void queuetile(int z, uint32_t x, uint32_t y, std::vector<unsigned char> &&bytes)
{
    Job job{z, x, y, std::move(bytes)};
    if (workers.empty()) {
        handle(job);
        return;
    }
    std::unique_lock<std::mutex> hold(queuelock);
    queuechanged.wait(hold, [] { return queue.size() < queuelimit; });
    queue.push_back(std::move(job));
    queuechanged.notify_all();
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
    }
}

static void handle(Job &job)
{
    std::string why;
    gdImagePtr im = decodetile(job.bytes.data(), job.bytes.size(), &why);
    if (!im) {
        reporttile(job.z, job.x, job.y, why);
        tilesskipped++;
        tilesdone++;
        return;
    }
    // A tile of twice (four times, ...) the wanted size holds the four (sixteen, ...)
    // tiles of the next (second next, ...) zoom level that cover the same ground.
    int side = gdImageSX(im), levels = 0;
    while (levels < 8 && (importtilesize << levels) < side)
        levels++;
    if (gdImageSY(im) != side || (importtilesize << levels) != side || job.z + levels > 30) {
        reporttile(job.z, job.x, job.y,
                   std::to_string(side) + "x" + std::to_string(gdImageSY(im)) + " pixels, not " +
                       std::to_string(importtilesize) + " square or a power of two times that");
        gdImageDestroy(im);
        tilesskipped++;
        tilesdone++;
        return;
    }
    uint32_t n = 1u << levels;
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
            writepiece(piece, z, x, y);
            if (piece != im)
                gdImageDestroy(piece);
        }
    gdImageDestroy(im);
    tilesdone++;
}

static void writepiece(gdImagePtr piece, int z, uint32_t x, uint32_t y)
{
    std::vector<unsigned char> png;
    if (encodepng(piece, importpalette, &png) != 0) {
        fail("cannot encode a PNG tile (out of memory?)");
        return;
    }
    std::string level = importfolder + "/" + std::to_string(z), column = level + "/" + std::to_string(x);
    std::string path = column + "/" + std::to_string(y) + ".png";
    int rc = makefolder(level) == 0 && makefolder(column) == 0 ? writeifchanged(path, png) : -1;
    if (rc < 0)
        fail("cannot write " + path + ": " + strerror(errno));
    else
        (rc == 0 ? fileswritten : filesunchanged)++;
}

static void fail(const std::string &why)
{
    std::lock_guard<std::mutex> hold(queuelock);
    if (!failed)
        failure = why;
    failed = true;
}
