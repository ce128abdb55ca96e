// The tile cache: decoded tiles as true-colour images, indexed by the tile number
// knr = row × xtiles + column + 1. Entry 0 is never used.
#pragma once
#include <cstddef>
#include <gd.h>

enum { TILETABLE_SIZE = 90000 };
extern gdImagePtr tile[TILETABLE_SIZE];

// Loads tile knr into *entry (a placeholder for a missing or broken file). Returns 0.
int loadpng(gdImagePtr *entry, int knr);

int counttiles();            // cached entries among 1 .. xtiles × ytiles
int centretile();            // number of the tile under the screen centre
void evicttiles(int count);  // the far tiles, when count exceeds cachemaxtiles
void loadviewtiles();        // every missing tile the viewport touches
// The numbers of the grid's tiles that the loading step samples from the origin (x, y), in
// its order, at most most of them; returns how many.
int viewtiles(int x, int y, int *knrs, int most);
// The path of tile knr's file in the tree ("./ZOOM/X/Y.png").
void tilepath(char *path, size_t size, int knr);
// Puts an image into entry knr as the loading step would, so that the pass counts it
// (tests and benchmarks).
void storetile(int knr, gdImagePtr im);
void freetiles();            // empties the whole table (tests and benchmarks)
