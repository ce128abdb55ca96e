// Tiles decoded while the viewer waits for a touch, before the loader asks for them. They
// are kept apart from the tile cache, in a store of a bounded size, and handed to the loader
// only for the very file they were decoded from. Decoding ahead prints nothing: it takes
// only the files the fast decoder reads without a word, and leaves every other file, and
// every message, to the loader at the moment it loads.
#pragma once
#include <cstdio>
#include <gd.h>

struct WantedTile {
    int knr;
    char path[256];
};

// The tiles the next touch is likely to need, the likeliest first. Stored tiles that are
// not wanted any more, and a decode of one, are dropped.
void wanttiles(const WantedTile *wanted, int n);
// One slice of the work: a file read and checked, or a few rows decoded. false when nothing
// is left to do.
bool predecodeslice();
// The tile decoded ahead from the file f (open on path; nullptr when it cannot be opened),
// a new true-colour tile, with its kind (DECODED_PALETTE or DECODED_TRUECOLOUR); nullptr
// unless the store holds it for the same file, unchanged since. Either way the store lets
// the tile go.
gdImagePtr takepredecoded(int knr, const char *path, FILE *f, int *kind);
// The tile the store holds for knr, nullptr for none (tests).
gdImagePtr predecodeheld(int knr);
// Empties the store (tests, and a tile table emptied whole).
void droppredecoded();
// Of the bytes the waiting work may hold, those that other work keeps for itself (the
// menu's picture made ahead): the store holds that much less.
void predecodereserve(long bytes);
// How many tiles the store keeps at most, and the bytes it may hold with the decode under way.
int predecodecapacity();
long predecodebytes();
