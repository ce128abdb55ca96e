// Turning archive tiles into map-folder tiles, on the calling thread or on worker
// threads: decode, cut into the tiles of the wanted size, encode as PNG, write the files
// that changed. Tiles that cannot be used are reported by zoom/x/y and skipped.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct Region {
    bool all;                         // no --bbox: every tile
    double west, south, east, north;  // degrees
};

// What an import writes, set before startimport.
extern std::string importfolder;
extern int importtilesize;
extern bool importpalette;
extern Region importregion;

// Tiles of the archive handled, files written, files already as they should be, and
// archive tiles skipped.
extern std::atomic<long> tilesdone, fileswritten, filesunchanged, tilesskipped;

// Web-map tiles of zoom z inside the region, inclusive; false when there are none.
bool tilerange(const Region &r, int z, uint32_t *xmin, uint32_t *xmax, uint32_t *ymin, uint32_t *ymax);
bool inregion(const Region &r, int z, uint32_t x, uint32_t y);

// Starts jobs worker threads (none for 1: tiles are then handled as they are queued).
void startimport(int jobs);
// Hands over one archive tile; waits while the workers are busy with enough others.
void queuetile(int z, uint32_t x, uint32_t y, std::vector<unsigned char> &&bytes);
// Waits for the queued tiles; 0 when every file could be written, otherwise 1 with the
// first failure in why.
int finishimport(std::string *why);
// True once a file could not be written: the caller stops reading.
bool importfailed();
// One line on standard error for a tile that is skipped.
void reporttile(int z, uint32_t x, uint32_t y, const std::string &problem);
// The same for anything else that is skipped ("row with ...").
void reportskip(const std::string &what);
// On a terminal: one line, rewritten in place, of tiles done of total, tiles per second
// and time left, at most a few times a second (always with final, which then clears it).
// Nothing when standard error is no terminal.
void showprogress(long total, bool final);
