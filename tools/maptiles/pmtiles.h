// Reading a PMTiles (version 3) archive: the 127-byte header, the root directory and the
// leaf directories, walked in tile-id order one directory at a time, so that memory holds
// the directories on the way to the current tile and never the archive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum {
    PMT_COMPRESSION_UNKNOWN = 0,
    PMT_COMPRESSION_NONE = 1,
    PMT_COMPRESSION_GZIP = 2,
    PMT_TYPE_MVT = 1,
    PMT_TYPE_PNG = 2,
    PMT_TYPE_JPEG = 3,
    PMT_TYPE_WEBP = 4,
};

enum { PMT_HEADERSIZE = 127 };

struct PmtHeader {
    uint64_t rootoffset, rootlength, metaoffset, metalength, leafoffset, leaflength;
    uint64_t dataoffset, datalength, addressed, entries, contents;
    int clustered, internalcompression, tilecompression, tiletype, minzoom, maxzoom;
    // Bounds and centre in units of 10^-7 degrees, as the archive states them.
    int32_t minlon, minlat, maxlon, maxlat, centrelon, centrelat;
    int centrezoom;
};

struct PmtEntry {
    uint64_t tileid, offset, length, runlength; // run length 0: a leaf directory
};

// The tile id of z/x/y (y from the north) on the archive's Hilbert curves, and back.
// Zoom levels above 31 have no id.
uint64_t zxytotileid(int z, uint32_t x, uint32_t y);
int tileidtozxy(uint64_t id, int *z, uint32_t *x, uint32_t *y);
// The first tile id of zoom level z.
uint64_t firsttileid(int z);

// The 127 header bytes; 0 on success, otherwise 1 with the fault in why.
int parsepmtheader(const unsigned char *bytes, size_t n, PmtHeader *h, std::string *why);
// A directory as stored (compressed as the header says); 0 on success.
int decodepmtdirectory(const unsigned char *bytes, size_t n, int compression,
                       std::vector<PmtEntry> *entries, std::string *why);
// Uncompresses gzip (or zlib) data up to limit bytes; 0 on success.
int gunzipbytes(const unsigned char *bytes, size_t n, size_t limit, std::vector<unsigned char> *out,
                std::string *why);

// The archive on fd: checks the header and that every section lies inside the file of
// size bytes, and reads the root directory. Tiles then come one at a time, in id order,
// restricted to zoom levels zmin to zmax. One archive at a time.
int pmtopen(int fd, uint64_t size, int zmin, int zmax, std::string *why);
const PmtHeader &pmtheader();
// The next entry's run of tiles, clipped to the requested levels: count ids from firstid,
// all with the bytes at fileoffset. The first again of them were given by an earlier entry
// (a damaged archive's overlapping runs). 1 for a run, 0 at the end, -1 on a damaged
// directory (why says what).
int pmtnextrun(uint64_t *firstid, uint64_t *count, uint64_t *again, uint64_t *fileoffset,
               uint64_t *length, std::string *why);
// The next tile (each place once, the first entry's): its place and where its bytes lie in the file. 1 for a tile, 0 at the
// end, -1 on a damaged directory (why says what).
int pmtnext(int *z, uint32_t *x, uint32_t *y, uint64_t *fileoffset, uint64_t *length,
            std::string *why);
// The JSON metadata, uncompressed (empty when there is none); 0 on success.
int pmtmetadata(std::string *json, std::string *why);
void pmtclose();
