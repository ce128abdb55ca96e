/*
 * Turns an archive's packed directories into an ordered walk over runs of tile ids, and converts
 * ids to and from z/x/y. pmtopen must succeed first: it fills the shared header, sets the wanted
 * id range and puts the root directory on a stack. pmtnextrun then works depth first on that
 * stack, pushing a leaf when it meets one and popping a directory once used up, while pmtnext
 * hands out the same runs a tile at a time. Both advance the one file-wide walk, so a pass should
 * use one or the other. Lengths and offsets from the file are checked before they are used to
 * allocate or read.
 */
#include "pmtiles.h"
#include "fileread.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

// A directory's entries take at least four bytes each, so this bounds what a damaged or
// hostile directory can make the reader hold (a million entries, 32 MB); the leaves of
// real archives, even of the whole world, are some hundred kilobytes.
static const size_t DIRECTORYLIMIT = 4u << 20;
// Holds for the metadata both as stored and once unpacked.
static const size_t METADATALIMIT = 16u << 20;
// The format discourages more than one level of leaves; deeper nesting is a damaged file
// (or a loop of leaves pointing at each other).
static const size_t LEAFDEPTH = 4;

struct PmtFrame {
    std::vector<PmtEntry> entries;
    // Moved on before a leaf is pushed, so that the walk resumes behind that leaf when it is
    // popped.
    size_t next;      // the entry to look at
    uint64_t endid;   // ids of this directory lie below this
};

static int pmtfd = -1;
static uint64_t pmtsize;
// Still readable after pmtclose, which does not clear it.
static PmtHeader header;
static std::vector<PmtFrame> pmtstack;
static uint64_t pmtfirstid, pmtendid; // ids of the requested zoom levels: [first, end)
static uint64_t leafbytesread;        // in this pass; a sound archive reads each leaf once
static uint64_t pmtgivenend;          // ids below this were given in this pass
static uint64_t pmtrunid, pmtrunleft, pmtrunoffset, pmtrunlength; // the run pmtnext is in

static uint64_t readle(const unsigned char *p, int bytes);
static int readvarint(const unsigned char **p, const unsigned char *end, uint64_t *v);
static bool inside(uint64_t offset, uint64_t length, uint64_t size);
static int readdirectory(uint64_t offset, uint64_t length, std::vector<PmtEntry> *entries,
                         std::string *why);
static void rotate(uint32_t n, uint32_t *x, uint32_t *y, uint32_t rx, uint32_t ry);

uint64_t firsttileid(int z)
{
    // For z = 2 this is (16 - 1) / 3 = 5: one tile of level 0 and four of level 1 come before. z
    // may be at most 31, since 32 would shift by the full 64 bits.
    return ((1ull << (2 * z)) - 1) / 3; // 4^0 + 4^1 + ... + 4^(z-1)
}

// Goes from the largest quadrant to the smallest, adding the tiles of the quadrants the curve
// passes first. For 1/1/0, s is 1, rx 1 and ry 0, so d = 3 and the id is 1 + 3 = 4. x and y must
// be below 2^z.
uint64_t zxytotileid(int z, uint32_t x, uint32_t y)
{
    uint32_t n = 1u << z;
    uint64_t d = 0;
    for (uint32_t s = n / 2; s > 0; s /= 2) {
        uint32_t rx = (x & s) > 0, ry = (y & s) > 0;
        d += (uint64_t)s * s * ((3 * rx) ^ ry);
        // Turning within the whole grid n instead of the quadrant also changes the higher bits,
        // but only bits below s are looked at from here on.
        rotate(n, &x, &y, rx, ry);
    }
    return firsttileid(z) + d;
}

// The inverse of zxytotileid, building the place up from the smallest square. Id 4 is on level 1
// with t = 3, which gives rx = 1 and ry = 0, hence 1/1/0. Returns 1, with the outputs untouched,
// for an id past level 31.
int tileidtozxy(uint64_t id, int *z, uint32_t *x, uint32_t *y)
{
    int level = 0;
    while (level < 31 && id >= firsttileid(level + 1))
        level++;
    uint64_t t = id - firsttileid(level);
    // Level 31 has 4^31 = 2^62 tiles. The loop above stops there whatever the id, so larger ids
    // have to be caught here.
    if (level == 31 && t >= (1ull << 62))
        return 1;
    uint32_t n = 1u << level, tx = 0, ty = 0;
    for (uint32_t s = 1; s < n; s *= 2) {
        uint32_t rx = 1 & (uint32_t)(t / 2), ry = 1 & (uint32_t)(t ^ rx);
        // The square of side s found so far is turned before its quadrant's offset is added; the
        // other way round the offset would be turned too.
        rotate(s, &tx, &ty, rx, ry);
        tx += s * rx;
        ty += s * ry;
        t /= 4;
    }
    *z = level;
    *x = tx;
    *y = ty;
    return 0;
}

int parsepmtheader(const unsigned char *b, size_t n, PmtHeader *h, std::string *why)
{
    // The length is tested first, so that every fixed position read below lies within b.
    if (n < PMT_HEADERSIZE || memcmp(b, "PMTiles", 7) != 0) {
        *why = "not a PMTiles archive";
        return 1;
    }
    if (b[7] != 3) {
        *why = "PMTiles version " + std::to_string(b[7]) + ", only version 3 can be read";
        return 1;
    }
    uint64_t *fields[] = {&h->rootoffset, &h->rootlength, &h->metaoffset, &h->metalength,
                          &h->leafoffset, &h->leaflength, &h->dataoffset, &h->datalength,
                          &h->addressed,  &h->entries,    &h->contents};
    // Eleven fields of 8 bytes from byte 8 on end just before byte 96, where the single-byte
    // fields start.
    for (int i = 0; i < 11; i++)
        *fields[i] = readle(b + 8 + 8 * i, 8);
    h->clustered = b[96];
    h->internalcompression = b[97];
    h->tilecompression = b[98];
    h->tiletype = b[99];
    h->minzoom = b[100];
    h->maxzoom = b[101];
    int32_t *place[] = {&h->minlon, &h->minlat, &h->maxlon, &h->maxlat};
    // Going through 32 bits unsigned keeps the sign: the stored FF FF FF FF becomes -1, not
    // 4294967295.
    for (int i = 0; i < 4; i++)
        *place[i] = (int32_t)(uint32_t)readle(b + 102 + 4 * i, 4);
    h->centrezoom = b[118];
    h->centrelon = (int32_t)(uint32_t)readle(b + 119, 4);
    h->centrelat = (int32_t)(uint32_t)readle(b + 123, 4);
    return 0;
}

// The entries are stored by column: all ids, then all run lengths, all lengths and all offsets,
// hence one loop for each. After a failure entries may be partly filled and must not be used.
int decodepmtdirectory(const unsigned char *bytes, size_t n, int compression,
                       std::vector<PmtEntry> *entries, std::string *why)
{
    std::vector<unsigned char> plain;
    if (compression == PMT_COMPRESSION_GZIP) {
        if (gunzipbytes(bytes, n, DIRECTORYLIMIT, &plain, why) != 0)
            return 1;
        bytes = plain.data();
        n = plain.size();
    }
    const unsigned char *p = bytes, *end = bytes + n;
    uint64_t count;
    // Tested before the entries are allocated: with 40 bytes left, a count above 10 is refused.
    if (readvarint(&p, end, &count) != 0 || count > (uint64_t)(end - p) / 4) {
        *why = "directory entry count does not fit the directory";
        return 1;
    }
    entries->assign(count, PmtEntry{0, 0, 0, 0});
    uint64_t id = 0;
    for (PmtEntry &e : *entries) {
        uint64_t delta;
        // Ids are stored as steps from the one before. Refusing a step that would wrap keeps them
        // from ever decreasing, which pmtnextrun relies on.
        if (readvarint(&p, end, &delta) != 0 || delta > UINT64_MAX - id)
            goto short_directory;
        id += delta;
        e.tileid = id;
    }
    for (PmtEntry &e : *entries)
        if (readvarint(&p, end, &e.runlength) != 0)
            goto short_directory;
    for (PmtEntry &e : *entries)
        if (readvarint(&p, end, &e.length) != 0 || e.length == 0)
            goto short_directory;
    for (size_t i = 0; i < entries->size(); i++) {
        PmtEntry &e = (*entries)[i];
        uint64_t v;
        if (readvarint(&p, end, &v) != 0)
            goto short_directory;
        // A stored 0 means right behind the previous entry's bytes, and other values are the
        // offset plus one. After an entry at 100 of length 50, both 0 and 151 give 150. The first
        // entry has no predecessor, so 0 is refused there.
        if (v == 0 && i > 0) {
            const PmtEntry &prev = (*entries)[i - 1];
            if (prev.offset > UINT64_MAX - prev.length)
                goto short_directory;
            e.offset = prev.offset + prev.length;
        } else if (v == 0) {
            goto short_directory;
        } else {
            e.offset = v - 1;
        }
    }
    return 0;
short_directory:
    *why = "directory entries are cut short or out of range";
    return 1;
}

int gunzipbytes(const unsigned char *bytes, size_t n, size_t limit, std::vector<unsigned char> *out,
                std::string *why)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, 15 + 32) != Z_OK) { // 32: gzip or zlib wrapper, told by its header
        *why = "cannot start decompression";
        return 1;
    }
    out->clear();
    unsigned char chunk[16384];
    z.next_in = const_cast<unsigned char *>(bytes);
    z.avail_in = (uInt)n;
    int rc = Z_OK;
    // Input that ends too early makes inflate return an error rather than Z_OK, so the loop ends
    // and the data counts as damaged.
    while (rc == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof chunk - z.avail_out;
        // Checked before the chunk is appended, so out never grows past limit, however far the
        // data would expand.
        if (out->size() + got > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out->insert(out->end(), chunk, chunk + got);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        *why = rc == Z_MEM_ERROR ? "compressed data unpacks to more than " +
                                       std::to_string(limit >> 20) + " MB"
                                 : "compressed data is damaged";
        return 1;
    }
    return 0;
}

int pmtopen(int fd, uint64_t size, int zmin, int zmax, std::string *why)
{
    // Ends any earlier walk first, so that a failed open leaves an empty stack and pmtnextrun
    // reports the end.
    pmtclose();
    unsigned char b[PMT_HEADERSIZE];
    if (size < PMT_HEADERSIZE || readexactly(fd, 0, b, sizeof b) != 0) {
        *why = "damaged archive: shorter than the PMTiles header";
        return 1;
    }
    if (parsepmtheader(b, sizeof b, &header, why) != 0)
        return 1;
    const struct {
        const char *name;
        uint64_t offset, length;
    } sections[] = {{"root directory", header.rootoffset, header.rootlength},
                    {"metadata", header.metaoffset, header.metalength},
                    {"leaf directories", header.leafoffset, header.leaflength},
                    {"tile data", header.dataoffset, header.datalength}};
    for (const auto &s : sections)
        if (!inside(s.offset, s.length, size)) {
            *why = "damaged archive: " + std::string(s.name) + " lies beyond the end of the file (" +
                   std::to_string(size) + " bytes; cut short?)";
            return 1;
        }
    if (header.internalcompression != PMT_COMPRESSION_NONE &&
        header.internalcompression != PMT_COMPRESSION_GZIP) {
        *why = "directory compression " + std::to_string(header.internalcompression) +
               " is not supported (only none and gzip)";
        return 1;
    }
    // Set before the root is read, because readdirectory reads through pmtfd. The descriptor stays
    // the caller's: pmtclose only forgets it.
    pmtfd = fd;
    pmtsize = size;
    pmtfirstid = firsttileid(zmin);
    // Levels 1 to 2 give the ids from 1 up to, but not including, 21. zmax may be at most 30,
    // given the limit of firsttileid.
    pmtendid = firsttileid(zmax + 1);
    PmtFrame root{{}, 0, UINT64_MAX};
    if (readdirectory(header.rootoffset, header.rootlength, &root.entries, why) != 0) {
        *why = "damaged archive: root directory: " + *why;
        pmtclose();
        return 1;
    }
    pmtstack.push_back(std::move(root));
    leafbytesread = 0;
    pmtgivenend = 0;
    pmtrunleft = 0;
    return 0;
}

const PmtHeader &pmtheader()
{
    return header;
}

int pmtnextrun(uint64_t *firstid, uint64_t *count, uint64_t *again, uint64_t *fileoffset,
               uint64_t *length, std::string *why)
{
    while (!pmtstack.empty()) {
        // This reference is no longer valid once a leaf is pushed, so the push below is followed
        // directly by continue.
        PmtFrame &f = pmtstack.back();
        if (f.next >= f.entries.size()) {
            pmtstack.pop_back();
            continue;
        }
        const PmtEntry e = f.entries[f.next++];
        if (e.runlength == 0) {
            // A leaf reaches up to the next entry's id, or to its parent's end when it is the
            // last. With entries at 100 and 500, the first leaf may hold ids 100 to 499.
            uint64_t endid = f.next < f.entries.size() ? f.entries[f.next].tileid : f.endid;
            if (e.tileid >= pmtendid || endid <= pmtfirstid || endid <= e.tileid)
                continue; // a leaf of other zoom levels only, or of no tiles at all
            // The stack includes the root, so three levels of leaves are allowed below it.
            if (pmtstack.size() >= LEAFDEPTH) {
                *why = "leaf directories nested deeper than " + std::to_string(LEAFDEPTH - 1);
                return -1;
            }
            if (!inside(e.offset, e.length, header.leaflength)) {
                *why = "a leaf directory lies outside the leaf section";
                return -1;
            }
            // Leaves that point at each other, or many entries at one leaf, would make
            // the walk read far more than the file holds.
            leafbytesread += e.length;
            // The sum cannot overflow, as both parts are at most leaflength. It also bounds the
            // whole walk, since no pass reads more leaf bytes than the section has.
            if (leafbytesread > header.leaflength) {
                *why = "leaf directories are reached more than once";
                return -1;
            }
            PmtFrame leaf{{}, 0, endid};
            if (readdirectory(header.leafoffset + e.offset, e.length, &leaf.entries, why) != 0) {
                *why = "leaf directory at " + std::to_string(header.leafoffset + e.offset) + ": " + *why;
                return -1;
            }
            // Ids never decrease within a directory, so checking the first and the last covers all
            // between. This keeps run starts in order across leaves too.
            if (leaf.entries.empty() || leaf.entries.front().tileid < e.tileid ||
                leaf.entries.back().tileid >= endid) {
                *why = "leaf directory at " + std::to_string(header.leafoffset + e.offset) +
                       " holds no tiles or tiles outside its range";
                return -1;
            }
            pmtstack.push_back(std::move(leaf));
            continue;
        }
        if (e.runlength > UINT64_MAX - e.tileid) {
            *why = "a run of tiles goes beyond the last tile id";
            return -1;
        }
        if (e.tileid >= pmtendid) {
            f.next = f.entries.size(); // ids only grow: nothing more of the wanted levels here
            continue;
        }
        // With only level 2 wanted, ids 5 to 20, a run of 5 from id 3 is clipped to 5, 6 and 7.
        // The offset needs no change, because all tiles of a run share the same bytes.
        uint64_t start = std::max(e.tileid, pmtfirstid), end = std::min(e.tileid + e.runlength, pmtendid);
        if (start >= end)
            continue;
        // Comes after the clipping, so a bad offset in an unwanted level does not stop the import.
        if (!inside(e.offset, e.length, header.datalength)) {
            *why = "tile " + std::to_string(start) + " lies outside the tile data";
            return -1;
        }
        // Runs of a sound archive never overlap; where a damaged one does, the entry that
        // comes first keeps its tiles.
        *again = std::min(end, std::max(start, pmtgivenend)) - start;
        // Updated only after again is worked out. If ids below 110 were given and this run covers
        // 105 to 119, again is 5 and the mark moves to 120; a run ending earlier leaves it where
        // it is.
        pmtgivenend = std::max(pmtgivenend, end);
        *firstid = start;
        *count = end - start;
        *fileoffset = header.dataoffset + e.offset;
        *length = e.length;
        return 1;
    }
    return 0;
}

int pmtnext(int *z, uint32_t *x, uint32_t *y, uint64_t *fileoffset, uint64_t *length,
            std::string *why)
{
    // Loops because a run whose tiles were all given before leaves nothing. At the end or on an
    // error pmtrunleft stays 0, so no stale tile is handed out.
    while (pmtrunleft == 0) {
        uint64_t again;
        int rc = pmtnextrun(&pmtrunid, &pmtrunleft, &again, &pmtrunoffset, &pmtrunlength, why);
        if (rc != 1)
            return rc;
        pmtrunid += again;
        pmtrunleft -= again;
    }
    tileidtozxy(pmtrunid++, z, x, y); // below pmtendid, so always a valid id
    pmtrunleft--;
    *fileoffset = pmtrunoffset;
    *length = pmtrunlength;
    return 1;
}

// Needs an open archive, as it reads through pmtfd. After a failure json is empty.
int pmtmetadata(std::string *json, std::string *why)
{
    json->clear();
    if (header.metalength == 0)
        return 0;
    if (header.metalength > METADATALIMIT) {
        *why = "metadata is larger than " + std::to_string(METADATALIMIT >> 20) + " MB";
        return 1;
    }
    std::vector<unsigned char> raw(header.metalength), plain;
    if (readexactly(pmtfd, header.metaoffset, raw.data(), raw.size()) != 0) {
        *why = "cannot read the metadata";
        return 1;
    }
    if (header.internalcompression == PMT_COMPRESSION_GZIP) {
        if (gunzipbytes(raw.data(), raw.size(), METADATALIMIT, &plain, why) != 0) {
            *why = "metadata: " + *why;
            return 1;
        }
        raw.swap(plain);
    }
    json->assign(raw.begin(), raw.end());
    return 0;
}

void pmtclose()
{
    pmtstack.clear();
    pmtrunleft = 0;
    pmtfd = -1;
}

// Least significant byte first: 01 02 gives 513. bytes may be at most 8.
static uint64_t readle(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

// Seven bits a byte, lowest first, with the top bit set on all but the last: 88 03 is 8 + 3 * 128
// = 392. Returns 1 when the bytes run out or the value exceeds 64 bits.
static int readvarint(const unsigned char **p, const unsigned char *end, uint64_t *v)
{
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*p >= end)
            return 1;
        unsigned char b = *(*p)++;
        // The tenth byte has room for one bit only; a larger value, or a further byte, would not
        // fit.
        if (shift == 63 && b > 1)
            return 1;
        *v |= (uint64_t)(b & 0x7F) << shift;
        if (!(b & 0x80))
            return 0;
    }
    return 1;
}

static bool inside(uint64_t offset, uint64_t length, uint64_t size)
{
    // Subtracting instead of adding offset and length avoids a wrap on huge values. An empty range
    // right at the end counts as inside.
    return offset <= size && length <= size - offset;
}

static int readdirectory(uint64_t offset, uint64_t length, std::vector<PmtEntry> *entries,
                         std::string *why)
{
    // Limits the stored size before the buffer is allocated; decodepmtdirectory applies the same
    // limit to what gzip unpacks.
    if (length > DIRECTORYLIMIT) {
        *why = "larger than " + std::to_string(DIRECTORYLIMIT >> 20) + " MB";
        return 1;
    }
    std::vector<unsigned char> raw(length);
    if (readexactly(pmtfd, offset, raw.data(), raw.size()) != 0) {
        *why = "cannot be read";
        return 1;
    }
    return decodepmtdirectory(raw.data(), raw.size(), header.internalcompression, entries, why);
}

// Brings a quadrant's part of the curve into the standard direction. Quadrants with ry = 1 already
// have it; the others swap x and y, after mirroring both when rx = 1. With n = 4, rx = 1 and ry =
// 0, (1, 0) is mirrored to (2, 3) and swapped to (3, 2).
static void rotate(uint32_t n, uint32_t *x, uint32_t *y, uint32_t rx, uint32_t ry)
{
    if (ry != 0)
        return;
    if (rx == 1) {
        *x = n - 1 - *x;
        *y = n - 1 - *y;
    }
    uint32_t t = *x;
    *x = *y;
    *y = t;
}
