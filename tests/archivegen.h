// Map archives made by the tests themselves: MBTiles databases and PMTiles files holding
// known tiles, in the layouts real archives come in.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ArchiveTile {
    int z;
    uint32_t x, y;                   // web-map scheme, y from the north
    std::vector<unsigned char> data; // the tile file
    bool null = false;               // MBTiles: a NULL value instead of data
};

struct MbtilesLayout {
    bool normalised = false; // tiles is a view over map and images tables
    bool index = true;       // the usual unique index on zoom, column, row
    bool indexlast = false;  // made after the rows, as bulk exporters do: its pages lie at the end
    std::vector<std::pair<std::string, std::string>> metadata = {{"name", "test"}, {"format", "png"}};
    bool metadatatable = true;
    std::string tilesview; // when set, tiles is this view (SELECT ...) and the tiles given are not stored
};

struct PmtilesLayout {
    int compression = 2;   // of the directories and metadata: 1 none, 2 gzip
    size_t leafsize = 0;   // entries per leaf directory; 0 puts every entry in the root
    bool runs = true;      // neighbouring ids with the same bytes share one run-length entry
    int tiletype = 2;      // header tile type (2 PNG, 3 JPEG, 4 WebP)
    int tilecompression = 1; // 1 none, 2 gzip around each tile's bytes
    std::string metadata = "{\"name\":\"test\"}";
    // The header's bounds (west, south, east, north) and centre (longitude, latitude) in
    // 10^-7 degrees; all 0 as by default says nothing.
    int32_t bounds[4] = {0, 0, 0, 0}, centre[2] = {0, 0};
};

// MBTiles needs SQLite (mbtilesgen.cpp); PMTiles only zlib, so the fuzz seeds use it too.
void writembtiles(const std::string &path, const std::vector<ArchiveTile> &tiles,
                  const MbtilesLayout &layout = MbtilesLayout());
void writepmtiles(const std::string &path, std::vector<ArchiveTile> tiles,
                  const PmtilesLayout &layout = PmtilesLayout());

// A PMTiles file of directories and tile data as given (already compressed as the layout
// says), for archives no sound writer makes; the metadata and tile type come from layout.
struct PmtilesParts {
    std::vector<unsigned char> root, leaves, data;
    uint64_t tiles, entries;
    int minzoom, maxzoom;
};
void writepmtilesparts(const std::string &path, const PmtilesParts &parts, const PmtilesLayout &layout);

// A directory as a writer encodes it (before compression), for the reader's own tests.
struct DirectoryEntry {
    uint64_t tileid, offset, length, runlength;
};
std::vector<unsigned char> encodedirectory(const std::vector<DirectoryEntry> &entries);
std::vector<unsigned char> gzipbytes(const std::vector<unsigned char> &bytes);

// Tile images: every pixel a known function of the tile's place and the pixel, so that a
// tile written at the wrong place or a quarter cut from the wrong corner shows.
// kind: "png", "palette" (a palette PNG of few colours), "noise" (a PNG that does not
// compress), "jpeg", "webp".
std::vector<unsigned char> tileimage(const std::string &kind, int size, int z, uint32_t x, uint32_t y);

// Every tile of zoom levels zmin to zmax of the whole world, of that kind and size.
std::vector<ArchiveTile> pyramid(const std::string &kind, int size, int zmin, int zmax);
uint32_t tilecolour(int z, uint32_t x, uint32_t y, int px, int py);
