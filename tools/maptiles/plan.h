// What an import will write, worked out from the archive's index before any tile is
// written: each level's tiles and grid, and whether the viewer can show that grid and
// the card can hold the files. Pure arithmetic, so that a run covering a whole zoom level
// costs no more to check than a single tile.
#pragma once
#include "region.h"

#include <cstdint>
#include <string>

enum { PLAN_LEVELS = 31 };

struct LevelSurvey {
    uint64_t tiles;                  // places of the level inside the region, each once
    uint32_t xmin, xmax, ymin, ymax; // their grid (when tiles > 0)
    uint64_t bytes;                  // their tiles' stored bytes
};

struct Survey {
    LevelSurvey level[PLAN_LEVELS];
    uint64_t rows;       // tiles inside the region, duplicates included: what the progress counts
    uint64_t duplicates; // entries for a place that an earlier entry already gave
    std::string named;   // the first duplicated places, "Z/X/Y, Z/X/Y"
    uint64_t archivetiles; // the whole archive's tiles, any level or region, as its index counts them
};

// Adds count consecutive tile ids from firstid (each tile of the given stored bytes) that
// lie inside the region, level by level, without visiting them one by one.
void surveyrun(const Region &r, uint64_t firstid, uint64_t count, uint64_t bytes, Survey *s);
// Adds one tile.
void surveytile(int z, uint32_t x, uint32_t y, uint64_t bytes, Survey *s);
// Notes a duplicate of z/x/y (named among the first few), or count ids from firstid
// that earlier entries already gave.
void surveyduplicate(int z, uint32_t x, uint32_t y, Survey *s);
void surveyrepeated(const Region &r, uint64_t firstid, uint64_t count, Survey *s);

// The first id from id on, below end, of a tile inside the region on a level not left
// out (or end when there is none), found square by square on the Hilbert curve rather
// than tile by tile; the tiles inside the region of the left-out levels passed over are
// added to leftout.
uint64_t nextwanted(const Region &r, const bool leave[PLAN_LEVELS], uint64_t id, uint64_t end,
                    uint64_t *leftout);

// The grid of folder level z + levels when the tiles of archive level z are cut into
// 4^levels pieces, clipped to the region; false when none lies inside.
bool cutgrid(const LevelSurvey &l, const Region &r, int z, int levels, uint32_t *xmin, uint32_t *xmax,
             uint32_t *ymin, uint32_t *ymax);
// Null when the viewer's tile table holds a grid of columns × rows tiles of side pixels
// on that screen, else its offending " key=value" pairs.
const char *gridproblem(uint64_t columns, uint64_t rows, int side, int screenw, int screenh);

struct Space {
    uint64_t freebytes, blocksize;
    uint64_t freefiles; // 0: the file system keeps no count of files (FAT)
    uint64_t keptbytes, keptfiles; // already in the folder from an earlier run of the same map
};

// The least the levels not refused need on the card: one file per tile (more when tiles
// are cut), its bytes rounded up to whole blocks, and a folder per column.
void spaceneeded(const Survey &s, const bool refused[PLAN_LEVELS], uint64_t blocksize, uint64_t *bytes,
                 uint64_t *files);
// 0 when that, with a margin, fits the free space; 1 with the line saying why not.
int checkspace(const Survey &s, const bool refused[PLAN_LEVELS], const Space &space, std::string *why);
