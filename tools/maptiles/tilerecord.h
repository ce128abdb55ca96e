// What each archive tile of a map folder was made from, kept beside the folder's note of
// its archive ("karvo-maptiles.tiles"), so that a run again into the folder knows a tile
// is unchanged without decoding and encoding it: the same source bytes (their hash), the
// same options and encoder (the record's key), and the same files on the card (their
// places, sizes and modification times). Anything else is made anew and compared byte for
// byte as before. 32 bytes a tile in the file, twice that in memory while an import runs
// (the record read and the record being made).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TileRecord {
    uint64_t id;     // the tile's place as a PMTiles tile id
    uint64_t source; // hash of its bytes in the archive
    uint64_t files;  // hash of the places, sizes and times of the files made from it
    uint32_t bytes;  // their bytes together (capped)
    uint32_t levels; // 0, or how many zoom levels down it was cut
};

// Reads the folder's record when it was written under key and is no larger than a record
// of an archive of tiles tiles can be; otherwise starts empty (a record that is no
// regular file or too large is named in one line).
void loadrecord(const std::string &out, uint64_t key, uint64_t tiles);
// The largest record file, in bytes, for an archive of tiles tiles.
uint64_t recordlimit(uint64_t tiles);
// The loaded entry for id, or null. Safe from any thread while tiles are handled.
const TileRecord *findrecord(uint64_t id);
// Keeps an entry for the record written at the end (from any thread).
void keeprecord(const TileRecord &r);
// Once every tile is handled: the kept entries in id order, and the loaded entries that
// no kept entry replaces with the same levels (the archive gives that place no more,
// gives it damaged, or cut another way).
const std::vector<TileRecord> &keptrecords();
std::vector<TileRecord> unkeptrecords();
// Leaves the loaded entries of these ids out of the record saverecord writes.
void forgetrecords(const std::vector<uint64_t> &ids);
// The loaded entries' files and bytes: what an earlier run already put on the card.
void recordtotals(uint64_t *files, uint64_t *bytes);
// Writes the loaded entries, replaced by the kept ones, as the folder's record. 0, or -1.
int saverecord(const std::string &out, uint64_t key);
