// Turning archive tiles into map-folder tiles, on the calling thread or on worker
// threads: decode, cut into the tiles of the wanted size, encode as PNG, write the files
// that changed. Tiles that cannot be used are reported by zoom/x/y and skipped.
#pragma once
#include "plan.h"
#include "region.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What an import writes, set before startimport: the folder, the tiles' size and kind,
// the region, the archive's survey and the screen the configurations are for.
extern std::string importfolder;
extern int importtilesize;
extern bool importpalette;
extern long importbackground; // transparency flattened onto this 0xRRGGBB; -1 kept
extern Region importregion;
extern Survey importsurvey;
extern int importscreenw, importscreenh;
// Levels of the folder that get no tiles: their grid does not fit the viewer's table
// (reported when found, before any tile of them is written).
extern bool refusedlevels[PLAN_LEVELS];
// Levels of the archive a tile of which went to no level of the folder: the level it lands
// on was refused, or takes its tiles from another level of the archive.
extern bool droppedlevels[PLAN_LEVELS];

// Decoded tiles in memory at once, whatever --jobs is (a single tile may always be
// decoded): 16 M pixels, 64 MB, and the archive bytes waiting for a worker.
enum : uint64_t { PIXELSINFLIGHT = 16u << 20, BYTESINFLIGHT = 128u << 20 };

// Tiles of the archive handled, files written, files already as they should be, and
// archive tiles skipped.
extern std::atomic<long> tilesdone, fileswritten, filesunchanged, tilesskipped;

// 0 when the free space of out's file system (its parent's when out is still to be made)
// holds what the levels not refused need, with the files an earlier run left counted as
// present; otherwise 1 with the line saying why.
int checkcard(const std::string &out, const Survey &s, const bool refused[PLAN_LEVELS], std::string *why);
// One line for a level of the folder that the viewer cannot show.
void reportgrid(int z, const char *problems);
// A hash of what the encoder makes of two small probe images with these options: a
// different encoder, or other options, give another.
uint64_t encoderprint(bool palette);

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
