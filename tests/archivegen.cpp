/*
 * Makes PMTiles archives from tiles held in memory, and the tile images to fill them with. pyramid
 * draws a range of zoom levels through tileimage; writepmtiles compresses and sorts tiles, builds
 * the directories and hands the finished sections to writepmtilesparts, which computes their
 * offsets and writes the file. The pictures depend only on the arguments, so a reader can be
 * checked against tilecolour.
 */
#include "archivegen.h"
#include "pmtiles.h"

#include <gd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

static void putvarint(std::vector<unsigned char> *out, uint64_t v);
static void putle(unsigned char *p, uint64_t v, int bytes);

void writepmtiles(const std::string &path, std::vector<ArchiveTile> tiles, const PmtilesLayout &layout)
{
    for (ArchiveTile &t : tiles) {
        t.null = false;
        if (layout.tilecompression == 2)
            t.data = gzipbytes(t.data);
    }
    // The order matters three times below: runs join only neighbours, encodedirectory stores
    // unsigned id differences, and the lowest and highest zoom are taken from the first and last
    // tile.
    std::sort(tiles.begin(), tiles.end(), [](const ArchiveTile &a, const ArchiveTile &b) {
        return zxytotileid(a.z, a.x, a.y) < zxytotileid(b.z, b.x, b.y);
    });
    std::vector<unsigned char> data;
    std::vector<DirectoryEntry> entries;
    for (const ArchiveTile &t : tiles) {
        uint64_t id = zxytotileid(t.z, t.x, t.y);
        if (layout.runs && !entries.empty()) {
            DirectoryEntry &last = entries.back();
            // Three tiles with ids 5, 6 and 7 and the same bytes become one entry with id 5 and
            // run length 3, their data stored once. The lengths are compared first, which also
            // keeps std::equal inside data.
            if (last.tileid + last.runlength == id && last.length == t.data.size() &&
                std::equal(t.data.begin(), t.data.end(), data.begin() + (long)last.offset)) {
                last.runlength++;
                continue;
            }
        }
        entries.push_back({id, data.size(), t.data.size(), 1});
        data.insert(data.end(), t.data.begin(), t.data.end());
    }
    auto compressed = [&](const std::vector<unsigned char> &plain) {
        return layout.compression == 2 ? gzipbytes(plain) : plain;
    };
    std::vector<unsigned char> root, leaves;
    if (layout.leafsize == 0) {
        root = compressed(encodedirectory(entries));
    } else {
        std::vector<DirectoryEntry> rootentries;
        // Five entries with a leafsize of 2 give leaves of 2, 2 and 1 entries and a root of three.
        // Each leaf is compressed by itself, so that it can be read alone.
        for (size_t at = 0; at < entries.size(); at += layout.leafsize) {
            std::vector<DirectoryEntry> leaf(entries.begin() + (long)at,
                                             entries.begin() + (long)std::min(entries.size(), at + layout.leafsize));
            std::vector<unsigned char> bytes = compressed(encodedirectory(leaf));
            // Run length 0 marks an entry that points to a leaf directory; its offset counts from
            // the start of the leaves section, not of the file.
            rootentries.push_back({leaf[0].tileid, leaves.size(), bytes.size(), 0});
            leaves.insert(leaves.end(), bytes.begin(), bytes.end());
        }
        root = compressed(encodedirectory(rootentries));
    }
    int minzoom = tiles.empty() ? 0 : tiles.front().z, maxzoom = tiles.empty() ? 0 : tiles.back().z;
    writepmtilesparts(path, {root, leaves, data, tiles.size(), entries.size(), minzoom, maxzoom}, layout);
}

void writepmtilesparts(const std::string &path, const PmtilesParts &parts, const PmtilesLayout &layout)
{
    std::vector<unsigned char> meta(layout.metadata.begin(), layout.metadata.end());
    if (layout.compression == 2)
        meta = gzipbytes(meta);
    unsigned char h[PMT_HEADERSIZE] = {0};
    memcpy(h, "PMTiles", 7);
    h[7] = 3;
    // Each section starts where the one before it ends, so these sums must follow the order in
    // which the sections are written below, and use the metadata's size after compression.
    uint64_t root = PMT_HEADERSIZE, metadata = root + parts.root.size();
    uint64_t leaves = metadata + meta.size(), data = leaves + parts.leaves.size();
    // The entry count serves also as the count of tile contents: writepmtiles appends data once
    // per entry, even when equal tiles are not neighbours.
    uint64_t fields[11] = {root, parts.root.size(),   metadata,    meta.size(),   leaves,       parts.leaves.size(),
                           data, parts.data.size(),   parts.tiles, parts.entries, parts.entries};
    // Eleven fields of 8 bytes fill the header from byte 8 to 95.
    for (int i = 0; i < 11; i++)
        putle(h + 8 + 8 * i, fields[i], 8);
    h[96] = 1;
    h[97] = (unsigned char)layout.compression;
    h[98] = (unsigned char)layout.tilecompression;
    h[99] = (unsigned char)layout.tiletype;
    h[100] = (unsigned char)parts.minzoom;
    h[101] = (unsigned char)parts.maxzoom;
    // The cast turns a negative coordinate into its two's complement bits, of which putle writes
    // the low four bytes.
    for (int i = 0; i < 4; i++)
        putle(h + 102 + 4 * i, (uint32_t)layout.bounds[i], 4);
    putle(h + 119, (uint32_t)layout.centre[0], 4);
    putle(h + 123, (uint32_t)layout.centre[1], 4);
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    fwrite(h, 1, sizeof h, f);
    const std::vector<unsigned char> *sections[] = {&parts.root, &meta, &parts.leaves, &parts.data};
    for (const std::vector<unsigned char> *part : sections)
        if (!part->empty())
            fwrite(part->data(), 1, part->size(), f);
    fclose(f);
}

// Writes the directory column by column: the count, then all ids, run lengths, lengths and
// offsets. Entries must be in ascending id order, since ids 5, 6 and 9 are stored as the steps 5,
// 1 and 3 and a step back would wrap around.
std::vector<unsigned char> encodedirectory(const std::vector<DirectoryEntry> &entries)
{
    std::vector<unsigned char> out;
    putvarint(&out, entries.size());
    uint64_t last = 0;
    for (const DirectoryEntry &e : entries) {
        putvarint(&out, e.tileid - last);
        last = e.tileid;
    }
    for (const DirectoryEntry &e : entries)
        putvarint(&out, e.runlength);
    for (const DirectoryEntry &e : entries)
        putvarint(&out, e.length);
    for (size_t i = 0; i < entries.size(); i++) {
        // 0 says that the data follows the previous entry's directly, so real offsets are stored
        // one higher. Offsets 0 and 10 with a first length of 10 become 1 and 0.
        bool follows = i > 0 && entries[i].offset == entries[i - 1].offset + entries[i - 1].length;
        putvarint(&out, follows ? 0 : entries[i].offset + 1);
    }
    return out;
}

std::vector<unsigned char> gzipbytes(const std::vector<unsigned char> &bytes)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // 16: gzip wrapper
    // Room for the worst case, so that a single deflate call with Z_FINISH can take all input.
    std::vector<unsigned char> out(deflateBound(&z, bytes.size()) + 32);
    z.next_in = const_cast<unsigned char *>(bytes.data());
    z.avail_in = (uInt)bytes.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t tilecolour(int z, uint32_t x, uint32_t y, int px, int py)
{
    uint32_t seed = (uint32_t)z * 2654435761u ^ x * 40503u ^ y * 9973u;
    // The seed gives each channel a base; px then varies green and py blue, while red stays the
    // same across a tile.
    return ((seed & 0xFF) << 16 | ((seed >> 8) & 0xFF) << 8 | ((seed >> 16) & 0xFF)) ^
           (uint32_t)((px * 255 / 512) << 8 | (py * 255 / 512));
}

std::vector<unsigned char> tileimage(const std::string &kind, int size, int z, uint32_t x, uint32_t y)
{
    bool palette = kind == "palette";
    gdImagePtr im = palette ? gdImageCreate(size, size) : gdImageCreateTrueColor(size, size);
    for (int py = 0; py < size; py++)
        for (int px = 0; px < size; px++) {
            // The palette kind keeps few colours: stripes of the tile's own colour.
            uint32_t c = palette ? tilecolour(z, x, y, px / 32 * 32, 0) : tilecolour(z, x, y, px, py);
            // Only z and the pixel enter here, not x or y, so noise tiles of one zoom level and
            // size are identical and layout.runs can join them. The shift leaves 24 bits, one byte
            // per channel.
            if (kind == "noise") // incompressible: large tiles, as aerial images are
                c = (uint32_t)(px * 7919 + py * 104729 + z) * 2654435761u >> 8;
            // On a true-colour image this returns the packed colour, on a palette image an index,
            // allocated when the colour is new, so one path serves both.
            int index = gdImageColorResolve(im, c >> 16, (c >> 8) & 0xFF, c & 0xFF);
            gdImageSetPixel(im, px, py, index);
        }
    int n = 0;
    void *bytes = kind == "jpeg"   ? gdImageJpegPtr(im, &n, 90)
                  : kind == "webp" ? gdImageWebpPtrEx(im, &n, 80)
                                   : gdImagePngPtr(im, &n);
    gdImageDestroy(im);
    std::vector<unsigned char> out((unsigned char *)bytes, (unsigned char *)bytes + n);
    gdFree(bytes);
    return out;
}

// Seven bits a byte, lowest first, the top bit set while more follow: 300 becomes 0xAC 0x02.
static void putvarint(std::vector<unsigned char> *out, uint64_t v)
{
    while (v >= 0x80) {
        out->push_back((unsigned char)(v | 0x80));
        v >>= 7;
    }
    out->push_back((unsigned char)v);
}

static void putle(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

// Level z has 4^z tiles, so levels 0 to 2 give 21. They come column by column, not in id order;
// writepmtiles sorts them.
std::vector<ArchiveTile> pyramid(const std::string &kind, int size, int zmin, int zmax)
{
    std::vector<ArchiveTile> tiles;
    for (int z = zmin; z <= zmax; z++)
        for (uint32_t x = 0; x < (1u << z); x++)
            for (uint32_t y = 0; y < (1u << z); y++)
                tiles.push_back({z, x, y, tileimage(kind, size, z, x, y)});
    return tiles;
}
