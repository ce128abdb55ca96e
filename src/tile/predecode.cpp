// The store of tiles decoded ahead, and the one decode under way, taken a slice at a time
// between two looks at the touchscreen: the viewer stays one thread, and a touch that comes
// while it decodes waits at most one slice.
#include "tile/predecode.h"

#include "config/settings.h"
#include "tile/pngbytes.h"
#include "tile/tiledecode.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// What the waiting work may hold besides today's memory: the store's tiles, the decode under
// way (the file's bytes, the inflated rows, zlib's state and the tile) and what other work
// keeps (reserved): 4 MB in all on the card's 256-pixel tiles.
static const long storebytes = 3 << 20;
static long reserved;
static const long decodebytesbound = 1 << 20;
// Inflated bytes per slice: about 0.5 M instructions of inflating and unfiltering a
// true-colour tile on the device's core.
static const size_t slicebytes = 16384;
enum { WANTED_SIZE = 32 };

// A file is taken as unchanged when all of these are as they were when it was read.
struct FileId {
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime, ctime;
};

struct StoredTile {
    int knr;
    char path[256];
    FileId id;
    gdImagePtr im;
    int kind;
};

struct Decode {
    int knr; // 0 when none is under way
    char path[256];
    FileId id;
    unsigned char *bytes;
    BytesDecode *bytesdecode;
    gdImagePtr im;
    uint32_t rows;
};

static StoredTile *stored;
static int nstored;
static WantedTile wantedlist[WANTED_SIZE];
static int nwanted;
// The wanted tiles before this one are stored, under way, or cannot be decoded ahead.
static int nextwanted;
static Decode decode;

static bool iswanted(int knr);
static void dropstored(int i);
static void stopdecode();
static bool startdecode(const WantedTile &w);
static bool stepdecode();
static bool storedecoded(int kind);
static int findstored(int knr);
static long decodesize(const unsigned char *bytes, size_t size);
static FileId fileid(const struct stat &s);
static bool sameid(const FileId &a, const FileId &b);

int predecodecapacity()
{
    long tile = (long)xtilesize * ytilesize * (long)sizeof(int) + (long)ytilesize * (long)sizeof(int *);
    if (xtilesize <= 0 || ytilesize <= 0 || tile <= 0)
        return 0;
    long n = (storebytes - reserved) / tile;
    if (n <= 0)
        return 0;
    return n > WANTED_SIZE ? WANTED_SIZE : (int)n;
}

long predecodebytes() { return storebytes - reserved + decodebytesbound; }

void predecodereserve(long bytes) { reserved = bytes < 0 ? 0 : bytes > storebytes ? storebytes : bytes; }

void wanttiles(const WantedTile *wanted, int n)
{
    int capacity = predecodecapacity();
    nwanted = n < capacity ? n : capacity;
    for (int i = 0; i < nwanted; i++)
        wantedlist[i] = wanted[i];
    nextwanted = 0;
    if (decode.knr != 0 && !iswanted(decode.knr))
        stopdecode();
    for (int i = nstored - 1; i >= 0; i--)
        if (!iswanted(stored[i].knr))
            dropstored(i);
}

bool predecodeslice()
{
    if (decode.knr != 0)
        return stepdecode();
    // A file that cannot be decoded ahead costs its slice and is left to the loader.
    while (nextwanted < nwanted) {
        const WantedTile &w = wantedlist[nextwanted++];
        if (findstored(w.knr) >= 0)
            continue;
        startdecode(w);
        return true;
    }
    return false;
}

gdImagePtr takepredecoded(int knr, const char *path, FILE *f, int *kind)
{
    if (decode.knr == knr)
        stopdecode();
    int i = findstored(knr);
    if (i < 0)
        return nullptr;
    struct stat s;
    gdImagePtr im = nullptr;
    if (f != nullptr && strcmp(stored[i].path, path) == 0 && fstat(fileno(f), &s) == 0 &&
        sameid(fileid(s), stored[i].id)) {
        im = stored[i].im;
        *kind = stored[i].kind;
        stored[i].im = nullptr;
    }
    dropstored(i);
    return im;
}

gdImagePtr predecodeheld(int knr)
{
    int i = findstored(knr);
    return i >= 0 ? stored[i].im : nullptr;
}

void droppredecoded()
{
    stopdecode();
    while (nstored > 0)
        dropstored(nstored - 1);
    nwanted = nextwanted = 0;
}

static bool iswanted(int knr)
{
    for (int i = 0; i < nwanted; i++)
        if (wantedlist[i].knr == knr)
            return true;
    return false;
}

static int findstored(int knr)
{
    for (int i = 0; i < nstored; i++)
        if (stored[i].knr == knr)
            return i;
    return -1;
}

static void dropstored(int i)
{
    if (stored[i].im != nullptr)
        gdImageDestroy(stored[i].im);
    stored[i] = stored[--nstored];
}

static void stopdecode()
{
    stopbytes(decode.bytesdecode);
    free(decode.bytes);
    if (decode.im != nullptr)
        gdImageDestroy(decode.im);
    decode = Decode{};
}

// The file read whole and checked as the loader's decoder would, its chunks read: the first
// slice of a tile. Files the fast decoder would not take are left to the loader.
static bool startdecode(const WantedTile &w)
{
    if (!decodebytesfirst || nstored >= predecodecapacity())
        return false;
    FILE *f = fopen(w.path, "rb");
    if (f == nullptr)
        return false;
    struct stat s;
    size_t size = 0;
    bool readable = fstat(fileno(f), &s) == 0 && tilewithinbound(f);
    decode.bytes = readable ? fastbytes(f, &size) : nullptr;
    fclose(f);
    if (decode.bytes == nullptr)
        return false;
    if (decodesize(decode.bytes, size) > decodebytesbound) {
        stopdecode();
        return false;
    }
    decode.knr = w.knr;
    memcpy(decode.path, w.path, sizeof decode.path);
    decode.id = fileid(s);
    decode.im = gdImageCreateTrueColor(xtilesize, ytilesize);
    if (decode.im != nullptr)
        decode.bytesdecode = startbytes(decode.im, decode.bytes, size);
    if (decode.bytesdecode == nullptr) {
        stopdecode();
        return false;
    }
    decode.rows = rowsperstep(decode.bytesdecode, slicebytes);
    return true;
}

static bool stepdecode()
{
    int kind = stepbytes(decode.bytesdecode, decode.rows);
    if (kind == DECODED_MORE)
        return true;
    if (kind == DECODED_PALETTE || kind == DECODED_TRUECOLOUR)
        storedecoded(kind);
    stopdecode();
    return true;
}

static bool storedecoded(int kind)
{
    if (stored == nullptr)
        stored = (StoredTile *)calloc(WANTED_SIZE, sizeof(StoredTile));
    if (stored == nullptr || nstored >= predecodecapacity())
        return false;
    StoredTile &t = stored[nstored++];
    t.knr = decode.knr;
    memcpy(t.path, decode.path, sizeof t.path);
    t.id = decode.id;
    t.im = decode.im;
    t.kind = kind;
    decode.im = nullptr;
    return true;
}

// What a decode holds at most: the file, its inflated rows (4 bytes a pixel and a filter
// byte a row at most), the tile and zlib's window and state. The file's header is known to
// be there (fastbytes).
static long decodesize(const unsigned char *bytes, size_t size)
{
    long long width = 0, height = 0;
    for (int i = 0; i < 4; i++) {
        width = width << 8 | bytes[16 + i];
        height = height << 8 | bytes[20 + i];
    }
    long long tile = (long long)xtilesize * ytilesize * 4 + (long long)ytilesize * 8;
    long long all = (long long)size + height * (1 + 4 * width) + tile + 65536;
    return all > decodebytesbound ? decodebytesbound + 1 : (long)all;
}

static FileId fileid(const struct stat &s)
{
    return FileId{s.st_dev, s.st_ino, s.st_size, s.st_mtim, s.st_ctim};
}

static bool sameid(const FileId &a, const FileId &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
           a.ctime.tv_nsec == b.ctime.tv_nsec;
}
