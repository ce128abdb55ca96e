#include "trackfile.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

const double TRACK_SYNC_SECONDS = 10.0;
const long long TRACK_RESERVE = 5LL * 1024 * 1024;
// A day at one point a second, each an RMC and a GGA, is about 13 MB.
const long long TRACK_DAY_BOUND = 32LL * 1024 * 1024;

static const size_t MOST_WAITING = 4096;
// How long the end waits for a card that does not take the last points.
static const double CLOSE_SECONDS = 5.0;

using Clock = std::chrono::steady_clock;

struct TrackFile {
    std::string dir;
    std::thread writer;
    std::mutex lock; // held only to hand points over, never while the card is written
    std::condition_variable wake, finished;
    std::vector<TrackPoint> waiting;
    bool ending = false, done = false;
    // The writer's own:
    int fd = -1;
    std::string day, path, fullday;
    long long size = 0;
    bool stopped = false, unsynced = false;
    Clock::time_point synced;
};

static void writeloop(TrackFile *t);
static void writepoints(TrackFile *t, const std::vector<TrackPoint> &points);
static bool openday(TrackFile *t, const std::string &day);
static bool roomleft(TrackFile *t);
static void syncfile(TrackFile *t);
static void closeday(TrackFile *t);
static void stop(TrackFile *t, const std::string &why);

TrackFile *opentrackfile(const std::string &dir)
{
    TrackFile *t = new TrackFile;
    t->dir = dir;
    t->writer = std::thread(writeloop, t);
    return t;
}

void puttrackpoints(TrackFile *t, std::vector<TrackPoint> *points)
{
    {
        std::lock_guard<std::mutex> hold(t->lock);
        for (TrackPoint &p : *points)
            if (t->waiting.size() < MOST_WAITING)
                t->waiting.push_back(std::move(p));
    }
    points->clear();
    t->wake.notify_one();
}

// A writer stuck in a write to a card that no longer answers is left behind: the feeder
// must still end.
void closetrackfile(TrackFile *t)
{
    std::unique_lock<std::mutex> hold(t->lock);
    t->ending = true;
    t->wake.notify_one();
    if (!t->finished.wait_for(hold, std::chrono::duration<double>(CLOSE_SECONDS), [t] { return t->done; })) {
        fprintf(stderr, "karvo-gpsfeed: track: the card takes no more; the last points in %s may be lost\n",
                t->dir.c_str());
        t->writer.detach();
        return;
    }
    hold.unlock();
    t->writer.join();
    delete t;
}

// Wakes for points, for the sync that is due, and for the end.
static void writeloop(TrackFile *t)
{
    for (;;) {
        std::vector<TrackPoint> points;
        bool ending;
        {
            std::unique_lock<std::mutex> hold(t->lock);
            auto ready = [t] { return t->ending || !t->waiting.empty(); };
            if (t->unsynced)
                t->wake.wait_until(hold, t->synced + std::chrono::duration<double>(TRACK_SYNC_SECONDS), ready);
            else
                t->wake.wait(hold, ready);
            points.swap(t->waiting);
            ending = t->ending;
        }
        writepoints(t, points);
        if (t->unsynced && (ending || Clock::now() - t->synced >= std::chrono::duration<double>(TRACK_SYNC_SECONDS)))
            syncfile(t);
        if (ending) {
            closeday(t);
            std::lock_guard<std::mutex> hold(t->lock);
            t->done = true;
            t->finished.notify_one();
            return;
        }
    }
}

// The points of one day in one write.
static void writepoints(TrackFile *t, const std::vector<TrackPoint> &points)
{
    for (size_t at = 0; at < points.size() && !t->stopped;) {
        const std::string &day = points[at].day;
        std::string bytes;
        for (; at < points.size() && points[at].day == day; at++)
            bytes += points[at].lines;
        if (day == t->fullday || (day != t->day && !openday(t, day)))
            continue;
        if (t->size + (long long)bytes.size() > TRACK_DAY_BOUND) {
            fprintf(stderr, "karvo-gpsfeed: track: %s has reached %lld MB; nothing more of %s\n", t->path.c_str(),
                    TRACK_DAY_BOUND >> 20, day.c_str());
            t->fullday = day;
            continue;
        }
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = write(t->fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                stop(t, t->path + ": " + strerror(n < 0 ? errno : ENOSPC));
                return;
            }
            done += (size_t)n;
            t->size += n;
            t->unsynced = true;
        }
    }
}

// Closes the day before and opens (or goes on with) the day's file. A file whose last
// line was cut by a power cut gets a line end first, so that the cut line stays one line.
static bool openday(TrackFile *t, const std::string &day)
{
    closeday(t);
    if (mkdir(t->dir.c_str(), 0755) != 0 && errno != EEXIST) {
        stop(t, t->dir + ": " + strerror(errno));
        return false;
    }
    t->day = day;
    t->path = t->dir + "/track-" + day + ".nmea";
    if (!roomleft(t))
        return false;
    bool made = access(t->path.c_str(), F_OK) != 0;
    t->fd = open(t->path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st;
    if (t->fd < 0 || fstat(t->fd, &st) != 0) {
        stop(t, t->path + ": " + strerror(errno));
        return false;
    }
    t->size = st.st_size;
    char last = '\n';
    if (t->size > 0 && pread(t->fd, &last, 1, t->size - 1) == 1 && last != '\n' && write(t->fd, "\n", 1) == 1)
        t->size++;
    if (made) {
        // The new file's name must reach the card too.
        int d = open(t->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            fsync(d);
            close(d);
        }
        fprintf(stderr, "karvo-gpsfeed: track: writing %s\n", t->path.c_str());
    }
    // The first point goes to the card at once.
    t->synced = Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(TRACK_SYNC_SECONDS));
    return true;
}

static bool roomleft(TrackFile *t)
{
    struct statvfs v;
    if (statvfs(t->dir.c_str(), &v) != 0 || (long long)v.f_bavail * (long long)v.f_frsize >= TRACK_RESERVE)
        return true;
    stop(t, "less than " + std::to_string(TRACK_RESERVE >> 20) + " MB free in " + t->dir);
    return false;
}

static void syncfile(TrackFile *t)
{
    if (t->fd >= 0)
        fsync(t->fd);
    t->synced = Clock::now();
    t->unsynced = false;
    if (t->fd >= 0 && !t->stopped)
        roomleft(t);
}

static void closeday(TrackFile *t)
{
    if (t->fd < 0)
        return;
    if (t->unsynced)
        syncfile(t);
    close(t->fd);
    t->fd = -1;
    t->day.clear();
}

static void stop(TrackFile *t, const std::string &why)
{
    fprintf(stderr, "karvo-gpsfeed: track: %s; the track stops here\n", why.c_str());
    t->stopped = true;
}
