// karvo-maptiles as a user runs it: archives the tests make themselves (MBTiles in the
// layouts desktop tools and tile servers write, PMTiles with leaves, runs and both
// directory compressions) and the real USGS archive beside the project, into map folders.
#include "archivegen.h"
#include "config/settings.h"
#include "files.h"
#include "pmtiles.h"
#include "maptilesrun.h"
#include "mercator.h"
#include "process.h"
#include "scratch.h"
#include "startview.h"
#include "tile/tiledecode.h"
#include "tileimage.h"
#include "viewertile.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Every Z/X/Y.png below dir, as "Z/X/Y".
std::set<std::string> treefiles(const std::string &dir)
{
    // Names keep no leading "./" and no ".png", so they compare directly with what place() builds.
    // The result is an empty set when the folder does not exist, because cd then fails and the
    // status is not 0.
    std::set<std::string> names;
    // The folder is handed over as $0 of the inline script instead of being pasted into it, so a
    // path with spaces or quotes needs no escaping.
    Result found = run({"/bin/sh", "-c", "cd \"$0\" && find . -name '*.png'", dir});
    if (found.status != 0)
        return names;
    // Six characters go from each line: "./" in front and ".png" behind. "./2/1/0.png" has 11
    // characters, so substr(2, 5) leaves "2/1/0".
    for (std::string line : splitlines(found.out))
        names.insert(line.substr(2, line.size() - 6));
    return names;
}

// The one spelling of a tile's place in these tests: it serves as a path below the map folder, as
// a member of the expected sets, and as a way to compare three numbers at once with a readable
// failure message.
std::string place(int z, uint32_t x, uint32_t y)
{
    return std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
}

// Gives a true colour picture the caller must free with gdImageDestroy, or null when gd cannot
// decode the bytes. The bytes must not be empty, as the first one is read before anything else.
gdImagePtr decodebytes(const std::vector<unsigned char> &b)
{
    // gd's readers take a pointer to non-const data, hence the cast.
    void *p = const_cast<unsigned char *>(b.data());
    int n = (int)b.size();
    // The first byte picks the decoder: 0x89 opens a PNG file and 0xFF a JPEG file; anything else
    // is tried as WebP, the third format the archives here use.
    gdImagePtr im = b[0] == 0x89 ? gdImageCreateFromPngPtr(n, p)
                    : b[0] == 0xFF ? gdImageCreateFromJpegPtr(n, p)
                                   : gdImageCreateFromWebpPtr(n, p);
    if (im && !gdImageTrueColor(im))
        gdImagePaletteToTrueColor(im);
    return im;
}

// Width in pixels, or 0 for bytes that do not decode. The tiles made here are square, so one side
// is enough.
int imageside(const std::vector<unsigned char> &b)
{
    gdImagePtr im = decodebytes(b);
    int side = im ? gdImageSX(im) : 0;
    if (im)
        gdImageDestroy(im);
    return side;
}

// The image im (of file) shows the side×side square at (x0, y0) of source, pixel for pixel
// (alpha aside, which the folder does not keep); im is destroyed.
::testing::AssertionResult samepixels(gdImagePtr im, const std::string &file, gdImagePtr source, int x0, int y0,
                                      int side)
{
    bool sized = gdImageSX(im) == side && gdImageSY(im) == side;
    int bad = 0, badx = 0, bady = 0;
    for (int y = 0; sized && y < side; y++)
        for (int x = 0; x < side; x++)
            if ((gdImageGetTrueColorPixel(im, x, y) & 0xFFFFFF) !=
                (gdImageGetTrueColorPixel(source, x0 + x, y0 + y) & 0xFFFFFF) && bad++ == 0) {
                badx = x;
                bady = y;
            }
    gdImageDestroy(im);
    if (!sized)
        return ::testing::AssertionFailure() << file << " is not " << side << " pixels square";
    if (bad)
        return ::testing::AssertionFailure() << file << ": " << bad << " pixels differ, first at " << badx
                                             << "," << bady;
    return ::testing::AssertionSuccess();
}

// The same for the folder's tile file as the library decodes it.
::testing::AssertionResult samepixels(const std::string &file, gdImagePtr source, int x0, int y0, int side)
{
    gdImagePtr im = readpng(file);
    if (!im)
        return ::testing::AssertionFailure() << file << " cannot be read";
    return samepixels(im, file, source, x0, y0, side);
}

// A 256-pixel tile file as the viewer's own decoder makes it, null unless the decoder takes
// it as a true-colour tile by itself, silently.
gdImagePtr viewertile(const std::string &file)
{
    xtilesize = ytilesize = 256;
    FILE *f = fopen(file.c_str(), "rb");
    if (!f)
        return nullptr;
    gdImagePtr im = gdImageCreateTrueColor(256, 256);
    int kind = decodeinto(im, f);
    fclose(f);
    if (kind != DECODED_TRUECOLOUR || decodewarned()) {
        gdImageDestroy(im);
        return nullptr;
    }
    return im;
}

// The files an import of tiles must give (cut to 256 pixels) and that each shows its
// square of its archive tile.
void expecttree(const std::string &out, const std::vector<ArchiveTile> &tiles)
{
    // The expected names are collected while the pixels are compared, and the whole set is checked
    // at the end, so a file too many fails just as a missing one does. An ASSERT in here leaves
    // this function but not the test that called it.
    std::set<std::string> expected;
    for (const ArchiveTile &t : tiles) {
        gdImagePtr im = decodebytes(t.data);
        ASSERT_TRUE(im);
        // A 512-pixel tile gives n = 2 and is cut into 2×2 files one zoom level deeper: 2/2/1
        // becomes 3/4/2, 3/5/2, 3/4/3 and 3/5/3. The level rises by n / 2, which is right for n of
        // 1, 2 and 4 (0, 1 and 2 levels) but not for larger tiles.
        int n = gdImageSX(im) / 256;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                std::string name = place(t.z + n / 2, t.x * n + i, t.y * n + j);
                expected.insert(name);
                EXPECT_TRUE(samepixels(out + "/" + name + ".png", im, i * 256, j * 256, 256));
            }
        gdImageDestroy(im);
    }
    EXPECT_EQ(treefiles(out), expected);
}

// Compares whole lines, so a report with extra words before or after it does not count as found.
bool hasline(const std::string &text, const std::string &line)
{
    std::vector<std::string> lines = splitlines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// The archive's tile ids

TEST(PmtilesIds, HilbertIdsAreTheFormatsOwn)
{
    // Ids count through the levels one after another, and within a level along the Hilbert curve.
    // Level 0 has id 0, level 1 the ids 1 to 4, and level 2 starts at 5. The order 1/0/0, 1/0/1,
    // 1/1/1, 1/1/0 shows the curve's turn, which a row by row count would not give.
    const struct {
        int z;
        uint32_t x, y;
        uint64_t id;
    } table[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 1, 2}, {1, 1, 1, 3}, {1, 1, 0, 4},
                 {2, 0, 0, 5}, {12, 3423, 1763, 19078479}};
    for (const auto &t : table) {
        EXPECT_EQ(zxytotileid(t.z, t.x, t.y), t.id) << t.z << "/" << t.x << "/" << t.y;
        int z;
        uint32_t x, y;
        ASSERT_EQ(tileidtozxy(t.id, &z, &x, &y), 0);
        EXPECT_EQ(place(z, x, y), place(t.z, t.x, t.y)) << t.id;
    }
    // Every id of the small levels once, in order, and the corners of the deepest levels.
    uint64_t next = 0;
    // Levels 0 to 6 hold 1 + 4 + 16 + 64 + 256 + 1024 + 4096 = 5461 tiles, and firsttileid(7) is
    // that same number. This loop checks that no tile's id spills into the next level.
    for (int z = 0; z <= 6; z++)
        for (uint32_t x = 0; x < (1u << z); x++)
            for (uint32_t y = 0; y < (1u << z); y++)
                EXPECT_LT(zxytotileid(z, x, y), firsttileid(z + 1));
    // Going from id to place and back must give the same id for all 5461 ids, so no two ids can
    // share a place. next runs along with id and is the value expected.
    for (uint64_t id = 0; id < firsttileid(7); id++, next++) {
        int z;
        uint32_t x, y;
        ASSERT_EQ(tileidtozxy(id, &z, &x, &y), 0);
        ASSERT_EQ(zxytotileid(z, x, y), next);
    }
    // At zoom 31 the ids reach about 6.1e18, so arithmetic in 32 bits anywhere on the way would
    // show here. c is the first and the last column, both in row 0.
    for (int z : {24, 30, 31})
        for (uint32_t c : {0u, (1u << z) - 1}) {
            int gz;
            uint32_t gx, gy;
            ASSERT_EQ(tileidtozxy(zxytotileid(z, c, 0), &gz, &gx, &gy), 0);
            EXPECT_EQ(place(gz, gx, gy), place(z, c, 0));
        }
}

// Writes a directory with the test's own encoder and reads it with the tool's decoder, plain and
// in gzip, then feeds the decoder damaged bytes. Those must give a return value of 1 and a reason,
// since callers print the reason to the user.
TEST(PmtilesDirectory, EntriesRoundTripAndDamageIsRefused)
{
    // Fields are tile id, offset, length and run length. The second entry starts where the first
    // ends (0 + 42), the third points back to data already used, the fourth has run length 0,
    // which marks a leaf directory, and the last has an offset that needs more than 32 bits. Ids
    // must rise, and the run of three from id 6 ends just before 9.
    std::vector<DirectoryEntry> written = {
        {5, 0, 42, 1}, {6, 42, 10, 3}, {9, 0, 42, 1}, {300, 52, 7, 0}, {1000000, 1ull << 40, 1, 2}};
    for (int compression : {PMT_COMPRESSION_NONE, PMT_COMPRESSION_GZIP}) {
        std::vector<unsigned char> bytes = encodedirectory(written);
        if (compression == PMT_COMPRESSION_GZIP)
            bytes = gzipbytes(bytes);
        std::vector<PmtEntry> read;
        std::string why;
        ASSERT_EQ(decodepmtdirectory(bytes.data(), bytes.size(), compression, &read, &why), 0) << why;
        ASSERT_EQ(read.size(), written.size());
        for (size_t i = 0; i < read.size(); i++) {
            EXPECT_EQ(read[i].tileid, written[i].tileid);
            EXPECT_EQ(read[i].offset, written[i].offset);
            EXPECT_EQ(read[i].length, written[i].length);
            EXPECT_EQ(read[i].runlength, written[i].runlength);
        }
    }
    // Each case breaks one rule and is named after it. The varint case has ten continuation bytes
    // before its last one, while a 64-bit value never needs more than ten bytes in all.
    const struct {
        const char *what;
        std::vector<unsigned char> bytes;
        int compression;
    } damaged[] = {
        {"nothing", {}, PMT_COMPRESSION_NONE},
        {"more entries than bytes", {0xFF, 0x01, 1, 1, 1, 1}, PMT_COMPRESSION_NONE},
        {"cut short", {2, 1, 1, 1, 1, 5, 5}, PMT_COMPRESSION_NONE},
        {"a length of 0", {1, 1, 1, 0, 1}, PMT_COMPRESSION_NONE},
        {"the first offset given as 'after the previous'", {1, 1, 1, 5, 0}, PMT_COMPRESSION_NONE},
        {"a varint of eleven bytes",
         {1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 1, 1, 1},
         PMT_COMPRESSION_NONE},
        {"gzip that is not", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF}, PMT_COMPRESSION_GZIP},
    };
    for (const auto &d : damaged) {
        std::vector<PmtEntry> read;
        std::string why;
        EXPECT_EQ(decodepmtdirectory(d.bytes.data(), d.bytes.size(), d.compression, &read, &why), 1) << d.what;
        EXPECT_FALSE(why.empty()) << d.what;
    }
}

// Archives to map folders

TEST(Maptiles, EveryArchiveLayoutBecomesTheTreeItHolds)
{
    // A pyramid holds each tile of its zoom levels: 21 tiles for 0 to 2 and 20 for 1 to 2. The
    // 512-pixel ones come out one level deeper in the folder, so the palette pyramid of zoom 1
    // fills zoom 2.
    std::vector<ArchiveTile> png = pyramid("png", 256, 0, 2);
    std::vector<ArchiveTile> jpeg = pyramid("jpeg", 256, 1, 2);
    std::vector<ArchiveTile> webp512 = pyramid("webp", 512, 0, 2);
    std::vector<ArchiveTile> palette512 = pyramid("palette", 512, 1, 1);
    // Two neighbours on the curve (ids 1 and 2) with the same bytes make a run of two.
    webp512[2].data = webp512[1].data;
    // Without the metadata table the tool has neither a name nor an attribution to take over, and
    // the import must still succeed without a word on stderr.
    MbtilesLayout view;
    view.normalised = true;
    view.index = false;
    view.metadatatable = false;
    PmtilesLayout leaves;
    // Small leaves force the 21 tiles out of the root directory, so the reader has to follow leaf
    // entries to find them.
    leaves.leafsize = 3;
    leaves.tiletype = PMT_TYPE_WEBP;
    leaves.metadata = "{\"name\":\"leaves\",\"vector_layers\":[{\"attribution\":\"no\"}],"
                      "\"attribution\":\"\\u00a9 \\\"OSM\\\" contributors\"}";
    PmtilesLayout plain;
    plain.compression = PMT_COMPRESSION_NONE;
    PmtilesLayout gzipped;
    gzipped.tilecompression = PMT_COMPRESSION_GZIP;
    // tiles is a reference, so the pyramids above must stay alive and unchanged while the table is
    // in use. Each case fills one of the two layouts and leaves the other at its defaults.
    const struct {
        const char *name;
        bool mbtiles;
        const std::vector<ArchiveTile> &tiles;
        MbtilesLayout mb;
        PmtilesLayout pm;
    } cases[] = {
        {"MBTiles, PNG, indexed table", true, png, MbtilesLayout(), PmtilesLayout()},
        {"MBTiles, JPEG, unindexed view over two tables, no metadata", true, jpeg, view, PmtilesLayout()},
        {"PMTiles, 512-pixel WebP, gzip, leaf directories, a run", false, webp512, MbtilesLayout(), leaves},
        {"PMTiles, 512-pixel palette PNG, uncompressed root only", false, palette512, MbtilesLayout(), plain},
        {"PMTiles, PNG tiles each in gzip", false, png, MbtilesLayout(), gzipped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("maptiles");
        // The file has no extension, which leaves the tool nothing but the content to tell the two
        // formats apart.
        std::string archive = dir / "archive";
        if (c.mbtiles)
            writembtiles(archive, c.tiles, c.mb);
        else
            writepmtiles(archive, c.tiles, c.pm);
        Result r = maptiles({archive, dir / "map"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expecttree(dir / "map", c.tiles);
        // One configuration per level of the folder, each reported with its error.
        std::set<int> levels;
        // Matches the deepening in expecttree: a 512-pixel tile of zoom 1 belongs to level 2 of
        // the folder, so config-2.txt is expected for it.
        for (const ArchiveTile &t : c.tiles)
            levels.insert(t.z + (imageside(t.data) == 512 ? 1 : 0));
        for (int z : levels) {
            std::string name = "config-" + std::to_string(z) + ".txt";
            EXPECT_TRUE(exists(dir / "map/" + name)) << name;
            EXPECT_NE(r.out.find(name + ": "), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find("largest error"), std::string::npos) << r.out;
        EXPECT_FALSE(exists(dir / "map/INCOMPLETE.txt"));
        if (c.pm.metadata.find("attribution") != std::string::npos) {
            // The archive is known by its size and a hash of its first bytes, not by its name.
            std::string stamp = slurp(dir / "map/karvo-maptiles.txt");
            // The hash itself is not written down here. The text is compared up to it, and the
            // total length then allows just 17 more characters, so no further line can slip in
            // unnoticed.
            std::string head = "# Written by karvo-maptiles. Keep the attribution with the map.\nsource=leaves\n"
                               "attribution=\u00a9 \"OSM\" contributors\narchive=" +
                               std::to_string(slurp(archive).size()) + " bytes, hash ";
            EXPECT_EQ(stamp.substr(0, head.size()), head);
            EXPECT_EQ(stamp.size(), head.size() + 17) << stamp;
        }
    }
}

// The whole tiles lie at zoom 1 and the broken ones at zoom 2, so a skipped tile cannot hide
// behind a whole one of the same place. The import goes on past each broken tile and ends with
// status 0.
TEST(Maptiles, BrokenTilesAreReportedByPlaceAndSkipped)
{
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 1, 1);
    std::vector<unsigned char> truncated = tiles[0].data;
    // 200 bytes keep the PNG signature, so the tile is still recognised as a PNG and fails later,
    // in the decoder. That gives another report than the bytes of an unknown format do.
    truncated.resize(200);
    std::vector<ArchiveTile> broken = {
        {2, 0, 0, {}, true},
        {2, 0, 1, {}},
        {2, 0, 2, {'G', 'I', 'F', '8', '9', 'a'}},
        {2, 0, 3, truncated},
        {2, 1, 0, tileimage("png", 300, 2, 1, 0)},
    };
    const char *reports[] = {
        "karvo-maptiles: tile 2/0/0: no data (NULL), skipped",
        "karvo-maptiles: tile 2/0/1: empty, skipped",
        "karvo-maptiles: tile 2/0/2: not a PNG, JPEG or WebP image, skipped",
        "karvo-maptiles: tile 2/1/0: 300x300 pixels, not 256 square or a power of two times that, skipped",
    };
    for (bool mbtiles : {true, false}) {
        SCOPED_TRACE(mbtiles ? "MBTiles" : "PMTiles");
        TempDir dir("maptiles");
        // PMTiles has no NULL and no empty tiles (a length of 0 is a damaged directory).
        std::vector<ArchiveTile> all = tiles;
        // For PMTiles the first two broken tiles, the NULL and the empty one, are left out, so the
        // order of the list above matters here.
        all.insert(all.end(), broken.begin() + (mbtiles ? 0 : 2), broken.end());
        if (mbtiles) {
            all.push_back({1, 5, 0, tiles[0].data}); // column 5 does not exist at zoom 1
            writembtiles(dir / "archive", all);
        } else {
            writepmtiles(dir / "archive", all);
        }
        Result r = maptiles({dir / "archive", dir / "map"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char *line : reports) {
            // The reports for 2/0/0 and 2/0/1 can come from MBTiles alone; for PMTiles they are
            // passed over in this loop, not asserted to be absent.
            bool pmtileshasit = strstr(line, "2/0/0") == nullptr && strstr(line, "2/0/1") == nullptr;
            if (mbtiles || pmtileshasit) {
                EXPECT_TRUE(hasline(r.err, line)) << line << "\n" << r.err;
            }
        }
        // Checked by its beginning, apart from the other reports, because the rest of that line is
        // left open here.
        EXPECT_NE(r.err.find("karvo-maptiles: tile 2/0/3: damaged PNG image"), std::string::npos) << r.err;
        // MBTiles counts rows from the south. The tile given as 1/5/0 is therefore stored with
        // tile_row 2 - 1 - 0 = 1, and the report names the row as the database has it, since there
        // is no web map place to name.
        if (mbtiles) {
            EXPECT_TRUE(hasline(r.err, "karvo-maptiles: row with zoom_level 1, tile_column 5, tile_row 1: "
                                       "no tile of the web map, skipped"))
                << r.err;
        }
        expecttree(dir / "map", tiles);
        EXPECT_TRUE(exists(dir / "map/config-1.txt"));
    }
}

// Builds one sound archive, spoils a copy of it in one spot per case, and compares the whole of
// stderr, so a second line would fail too. The cases share one output folder that must never come
// into being; a case that created it would also fail those after it.
TEST(Maptiles, DamagedArchivesStopWithOneLineAndNoFinishedMap)
{
    TempDir dir("maptiles");
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 0, 1);
    std::string good = dir / "good.pmtiles";
    writepmtiles(good, tiles);
    std::string bytes = slurp(good);
    // Writes the content to a file in the scratch folder and returns its path, so the case table
    // below can create its archives in place. It takes text with zero bytes, as it goes by size
    // and not by a terminator.
    auto variant = [&](const std::string &name, std::string content) {
        FILE *f = fopen((dir / name).c_str(), "wb");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        return dir / name;
    };
    std::string version2 = bytes, vector = bytes, badroot = bytes, brotli = bytes;
    // Places in the PMTiles header: byte 7 is the version, byte 97 the compression of the
    // directories and byte 99 the tile type. The header is not compressed, so single bytes can be
    // changed directly.
    version2[7] = 2;
    vector[99] = PMT_TYPE_MVT;
    brotli[97] = 3;
    // The root directory comes right after the header: a broken gzip header there, and
    // in an uncompressed archive a count of more entries than the directory holds.
    badroot[127] = (char)0xFF;
    badroot[128] = 0x7F;
    PmtilesLayout uncompressed;
    uncompressed.compression = PMT_COMPRESSION_NONE;
    writepmtiles(dir / "plain.pmtiles", tiles, uncompressed);
    std::string badcount = slurp(dir / "plain.pmtiles");
    // As a varint these two bytes read 127 + 127 × 128 = 16383 entries, far more than this small
    // directory can hold.
    badcount[127] = (char)0xFF;
    badcount[128] = 0x7F;
    // Leaves no sound writer makes: one that holds itself, and two copies of one leaf, the
    // second reached for a range of ids that its tile lies outside.
    const std::vector<unsigned char> &tile = tiles[0].data;
    std::vector<unsigned char> self;
    // The leaf's one entry must give the leaf's own size, but the size of the encoding can depend
    // on that number. So it is encoded again until both agree: the first round tries 5, the result
    // has 5 bytes, and the loop ends.
    for (uint64_t length = 1; self.size() != length;) {
        length = self.empty() ? 5 : self.size();
        self = encodedirectory({{0, 0, length, 0}});
    }
    std::vector<unsigned char> leaf = encodedirectory({{1, 0, tile.size(), 1}});
    std::vector<unsigned char> rootself = encodedirectory({{0, 0, self.size(), 0}});
    // The first root entry covers ids 0 to 4 and its leaf holds tile 1, which fits. The second
    // covers ids from 5 on, but its leaf is a copy that holds tile 1 again, so the fault must name
    // the second leaf.
    std::vector<unsigned char> roottwice = encodedirectory({{0, 0, leaf.size(), 0}, {5, leaf.size(), leaf.size(), 0}});
    std::vector<unsigned char> twoleaves = leaf;
    twoleaves.insert(twoleaves.end(), leaf.begin(), leaf.end());
    writepmtilesparts(dir / "loop.pmtiles", {rootself, self, tile, 1, 1, 0, 0}, uncompressed);
    writepmtilesparts(dir / "range.pmtiles", {roottwice, twoleaves, tile, 1, 1, 1, 1}, uncompressed);
    // The file holds the header, the root directory, the metadata and then the leaves, so the
    // second leaf starts one leaf length after all of these. The tool reports this position
    // counted from the start of the file.
    std::string leafat = std::to_string(PMT_HEADERSIZE + roottwice.size() + uncompressed.metadata.size() + leaf.size());
    // A sound SQLite database with a table of another name: it passes as a database and can be
    // refused only once the tiles table is looked for.
    std::string sqlite = dir / "other.db";
    sqlite3 *db;
    ASSERT_EQ(sqlite3_open(sqlite.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t (a)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The calls of variant() in this table write the files, so the table must stand after the byte
    // changes above. The cut archive loses its last 10 bytes, which belong to tile data, and the
    // message gives the shortened size.
    const struct {
        std::string archive, fault;
    } cases[] = {
        {variant("notes.txt", "just some text\n"), "neither an MBTiles nor a PMTiles archive"},
        {variant("cut.pmtiles", bytes.substr(0, bytes.size() - 10)),
         "damaged archive: tile data lies beyond the end of the file (" + std::to_string(bytes.size() - 10) +
             " bytes; cut short?)"},
        {variant("v2.pmtiles", version2), "PMTiles version 2, only version 3 can be read"},
        {variant("vector.pmtiles", vector), "holds vector tiles, which cannot be drawn as a raster map"},
        {variant("brotli.pmtiles", brotli),
         "directory compression 3 is not supported (only none and gzip)"},
        {variant("badroot.pmtiles", badroot),
         "damaged archive: root directory: compressed data is damaged"},
        {variant("badcount.pmtiles", badcount),
         "damaged archive: root directory: directory entry count does not fit the directory"},
        {dir / "loop.pmtiles", "damaged archive: leaf directories are reached more than once"},
        {dir / "range.pmtiles",
         "damaged archive: leaf directory at " + leafat + " holds no tiles or tiles outside its range"},
        {dir / "missing.mbtiles", "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        Result r = maptiles({c.archive, dir / "map"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "karvo-maptiles: " + c.archive + ": " + c.fault + "\n");
        EXPECT_FALSE(exists(dir / "map")) << "nothing is written for an archive that cannot be read";
    }
    Result r = maptiles({sqlite, dir / "map"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "karvo-maptiles: " + sqlite + ": not an MBTiles database (no such table: tiles)\n");
}

TEST(Maptiles, DamageFoundHalfwayLeavesTheFolderMarkedIncomplete)
{
    // Large tiles lie on chains of overflow pages, which are read only when the tile is:
    // a broken link in the chain of a tile in the middle shows after others are written.
    TempDir dir("maptiles");
    // Noise hardly compresses, which makes each tile large enough to need a chain of overflow
    // pages. The size check below stops the test if that no longer holds.
    std::vector<ArchiveTile> tiles = pyramid("noise", 256, 1, 2);
    MbtilesLayout layout;
    layout.index = false;
    std::string archive = dir / "damaged.mbtiles";
    writembtiles(archive, tiles, layout);
    std::string bytes = slurp(archive);
    // Zoom 1 takes the first four of the 20 tiles, so number 10 lies well inside zoom 2, with
    // tiles before and after it.
    const std::vector<unsigned char> &victim = tiles[10].data;
    ASSERT_GT(victim.size(), 20000u);
    // 64 bytes from the middle of the tile serve as a fingerprint to find one of its pages in the
    // file. Should they straddle two pages, the search finds nothing and the test stops at the
    // next line instead of damaging the wrong place.
    size_t at = bytes.find(std::string(victim.begin() + 10000, victim.begin() + 10064));
    ASSERT_NE(at, std::string::npos);
    // An overflow page starts with the number of the next page in the chain; the page
    // size is in the database header.
    size_t pagesize = (size_t)((unsigned char)bytes[16] << 8 | (unsigned char)bytes[17]);
    // Rounds down to the start of the page: with pages of 4096 bytes, a find at 50000 gives 12 ×
    // 4096 = 49152. The fingerprint must begin after the four link bytes, which the next check
    // makes sure of.
    size_t page = at / pagesize * pagesize;
    ASSERT_LT(page + 4, at);
    // The new link is a page number far beyond the end of this file, so following the chain fails
    // there. The length 4 is given so that exactly the link is replaced and the file keeps its
    // size.
    bytes.replace(page, 4, "\x7F\xFF\xFF\xF0", 4);
    FILE *f = fopen(archive.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    Result r = maptiles({archive, dir / "map"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(splitlines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("karvo-maptiles: " + archive + ": damaged database (", 0), 0u) << r.err;
    // The slash binds before the plus, so this is the folder's path followed by "/map is
    // incomplete)", with the bracket put in front.
    EXPECT_NE(r.err.find("(" + dir / "map is incomplete)"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(dir / "map/INCOMPLETE.txt"));
    EXPECT_TRUE(exists(dir / "map/1/0/0.png")) << "tiles before the damage are written";
    // Without configurations the half-written tree cannot be mistaken for a finished map, although
    // its tiles are there.
    EXPECT_FALSE(exists(dir / "map/config-1.txt"));
    EXPECT_FALSE(exists(dir / "map/config-2.txt"));
}

TEST(Maptiles, AFolderHoldingAnotherMapIsReplacedOnlyWithForce)
{
    TempDir dir("maptiles");
    // Map a has zoom levels 1 and 2, map b only zoom 1. That makes config-2.txt the telltale
    // below: it must survive a refusal and be gone after a forced replacement.
    std::vector<ArchiveTile> a = pyramid("png", 256, 1, 2), b = pyramid("palette", 256, 1, 1);
    MbtilesLayout named;
    named.metadata = {{"name", "Other map"}, {"attribution", "\u00a9 OpenStreetMap contributors"}};
    writepmtiles(dir / "a.pmtiles", a);
    writembtiles(dir / "b.mbtiles", b, named);
    std::string map = dir / "map";
    ASSERT_EQ(maptiles({dir / "a.pmtiles", map}).status, 0);

    // The same map again: nothing is rewritten.
    std::string tile = map + "/2/1/1.png";
    // A time far in the past is put on one tile, so that any rewrite would show as a newer one.
    // The printed counts alone would not prove that the file was left alone.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, tile.c_str(), old, 0);
    Result again = maptiles({dir / "a.pmtiles", map});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(splitlines(again.out)[0], "20 tiles from " + dir / "a.pmtiles" +
                                            ": 0 files written, 20 unchanged, 0 tiles skipped");
    struct stat st;
    ASSERT_EQ(stat(tile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);

    Result refused = maptiles({dir / "b.mbtiles", map});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "karvo-maptiles: " + map + " already holds another map (test); --force replaces it\n");
    EXPECT_TRUE(exists(map + "/config-2.txt"));

    Result forced = maptiles({dir / "b.mbtiles", map, "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    // Compares the whole tree, so tiles of zoom 2 left over from the first map would fail here.
    expecttree(map, b);
    EXPECT_FALSE(exists(map + "/config-2.txt"));
    EXPECT_NE(slurp(map + "/karvo-maptiles.txt").find("attribution=\u00a9 OpenStreetMap contributors\n"),
              std::string::npos);

    // A tree made by hand, and a file where the folder should be.
    std::string hand = dir / "hand";
    mkdir(hand.c_str(), 0755);
    // An empty folder named like a zoom level is enough to count as a map that must not be
    // overwritten.
    mkdir((hand + "/3").c_str(), 0755);
    Result handmade = maptiles({dir / "b.mbtiles", hand});
    EXPECT_EQ(handmade.status, 1);
    EXPECT_EQ(handmade.err, "karvo-maptiles: " + hand +
                                " already holds a map that was not made from this archive; --force replaces it\n");
    // The archive itself is given as the output folder: the path exists but is a file, and that
    // has to be found before anything is written.
    Result file = maptiles({dir / "b.mbtiles", dir / "b.mbtiles"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "karvo-maptiles: " + dir / "b.mbtiles" + " is not a folder\n");
}

TEST(Maptiles, ZoomAndRegionPickTheTiles)
{
    // Region 10..40 E, 45..60 N: at zoom 2 the tile 2/2/1, at zoom 3 only 3/4/2.
    TempDir dir("maptiles");
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 1, 3), big = pyramid("png", 512, 2, 2);
    writembtiles(dir / "a.mbtiles", tiles);
    writepmtiles(dir / "big.pmtiles", big);
    // A column at zoom 2 is 90 degrees wide, so 10 to 40 E lies in column 2; at zoom 3 it is 45
    // degrees wide, which gives (180 + 10) / 45 = 4.2 to (180 + 40) / 45 = 4.9, all in column 4.
    // The 512-pixel tile 2/2/1 holds four files of zoom 3, of which only 3/4/2 meets the region.
    const struct {
        std::string archive;
        std::vector<std::string> options;
        std::set<std::string> files;
    } cases[] = {
        {dir / "a.mbtiles", {"--zoom", "2-3", "--bbox", "10,45,40,60"}, {"2/2/1", "3/4/2"}},
        {dir / "a.mbtiles", {"--zoom", "1"}, {"1/0/0", "1/0/1", "1/1/0", "1/1/1"}},
        {dir / "a.mbtiles", {"--bbox", "10,45,40,60"}, {"1/1/0", "2/2/1", "3/4/2"}},
        // Quarters of a large tile outside the region are left out too.
        {dir / "big.pmtiles", {"--bbox", "10,45,40,60"}, {"3/4/2"}},
    };
    for (const auto &c : cases) {
        // A new folder for each case, because a map already in place from another archive would be
        // refused without --force.
        TempDir out("maptiles");
        std::vector<std::string> args = {c.archive, out / "map"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = maptiles(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(treefiles(out / "map"), c.files) << args[2];
    }
    Result none = maptiles({dir / "a.mbtiles", dir / "map", "--zoom", "5-9"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "karvo-maptiles: " + dir / "a.mbtiles" + ": no tiles in the zoom levels and region asked for\n");

    // Two corners of zoom 9 make a grid of 512x512 tiles, more than the viewer's table
    // holds: that level is named with the way out, the others are configured.
    std::vector<ArchiveTile> corners = pyramid("png", 256, 1, 1);
    // The pixels are borrowed from another tile, as just the places matter here: columns and rows
    // 0 and 511 stretch the grid of level 9 over 512 × 512 places with two tiles in it.
    corners.push_back({9, 0, 0, corners[0].data});
    corners.push_back({9, 511, 511, corners[0].data});
    writepmtiles(dir / "corners.pmtiles", corners);
    Result wide = maptiles({dir / "corners.pmtiles", dir / "wide"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "karvo-maptiles: zoom 9: the viewer cannot show this grid: xtiles=512 ytiles=512 "
                        "(a smaller --bbox or --zoom leaves it out)\n");
    EXPECT_TRUE(exists(dir / "wide/config-1.txt"));
    EXPECT_FALSE(exists(dir / "wide/config-9.txt"));
    // The region is the north-west quarter of the world. 85 N falls into row 0 of zoom 9, about
    // 0.84 of a tile down, so 9/0/0 stays while 9/511/511 drops out, and the grid of that level
    // shrinks to a single tile.
    Result narrowed = maptiles({dir / "corners.pmtiles", dir / "narrowed", "--bbox", "-180,0,0,85"});
    EXPECT_EQ(narrowed.status, 0) << narrowed.err;
    EXPECT_TRUE(exists(dir / "narrowed/config-9.txt"));
}

TEST(Maptiles, PaletteTileSizeAndJobsKeepEveryPixel)
{
    TempDir dir("maptiles");
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 1, 2);
    // Tiles with an even index become palette pictures and the others stay as they are, so
    // --palette meets both kinds in one run. The check of the colour type below relies on this
    // alternation.
    for (size_t i = 0; i < tiles.size(); i += 2)
        tiles[i].data = tileimage("palette", 256, tiles[i].z, tiles[i].x, tiles[i].y);
    writepmtiles(dir / "a.pmtiles", tiles);
    ASSERT_EQ(maptiles({dir / "a.pmtiles", dir / "one", "--palette"}).status, 0);
    Result four = maptiles({dir / "a.pmtiles", dir / "four", "--palette", "--jobs", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    expecttree(dir / "four", tiles);
    for (size_t i = 0; i < tiles.size(); i++) {
        std::string name = place(tiles[i].z, tiles[i].x, tiles[i].y) + ".png";
        std::string png = slurp(dir / "four/" + name);
        // Byte 25 comes after the signature (8 bytes), the chunk's length and type (4 + 4), width
        // and height (4 + 4) and the bit depth (1).
        ASSERT_GT(png.size(), 25u);
        // The colour type in the header: 3 palette, 2 true colour.
        EXPECT_EQ(png[25], i % 2 == 0 ? 3 : 2) << name;
        EXPECT_EQ(png, slurp(dir / "one/" + name)) << "the same file whatever the number of jobs";
    }

    // 128-pixel tiles: each archive tile gives its four quarters one level down.
    Result small = maptiles({dir / "a.pmtiles", dir / "small", "--tile-size", "128"});
    ASSERT_EQ(small.status, 0) << small.err;
    gdImagePtr source = decodebytes(tiles[3].data);
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++)
            EXPECT_TRUE(samepixels(dir / "small/" + place(tiles[3].z + 1, tiles[3].x * 2 + i, tiles[3].y * 2 + j) + ".png",
                                   source, i * 128, j * 128, 128));
    gdImageDestroy(source);
}

TEST(Maptiles, ProgressOnlyOnATerminal)
{
    TempDir dir("maptiles");
    // Zoom 0 to 4 is 1 + 4 + 16 + 64 + 256 = 341 tiles, the total the progress line must name.
    writepmtiles(dir / "a.pmtiles", pyramid("png", 256, 0, 4));
    Result quiet = maptiles({dir / "a.pmtiles", dir / "quiet"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    // The second argument runs the tool with a terminal for its messages; the first run above
    // leaves it out and must stay silent.
    Result shown = maptiles({dir / "a.pmtiles", dir / "shown"}, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.err.find(" of 341 tiles, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" tiles/s, "), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" left"), std::string::npos) << shown.err;
}

TEST(Maptiles, MemoryStaysAtAFewTilesWhateverTheArchivesSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: peak memory says nothing here";
#endif
    // 24 tiles of 4 MB (bytes no decoder takes, so the run is quick): about 100 MB of
    // archive, read one tile at a time. The tiles are gone from this process before the
    // tool runs, since a child starts counting from the memory its parent had.
    TempDir dir("maptiles");
    {
        std::vector<unsigned char> blob(4 << 20, 0x5A);
        std::vector<ArchiveTile> tiles;
        for (uint32_t i = 0; i < 24; i++) {
            // The first byte makes the 24 tiles differ, since equal data can be stored once and
            // shared in an archive. Its values 0 to 23 open no PNG, JPEG or WebP file.
            blob[0] = (unsigned char)i;
            tiles.push_back({5, i, 7, blob});
        }
        PmtilesLayout distinct;
        distinct.runs = false;
        writepmtiles(dir / "big.pmtiles", tiles, distinct);
        writembtiles(dir / "big.mbtiles", tiles);
    }
    // Gives the heap memory freed at the end of the block back to the system, so that the child's
    // peak is not measured from this process's former size.
    malloc_trim(0);
    for (const char *archive : {"big.pmtiles", "big.mbtiles"}) {
        Result r = maptiles({dir / archive, dir / "map"});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> lines = splitlines(r.err);
        // One line for each of the 24 skipped tiles, then the closing line that nothing could be
        // used.
        ASSERT_EQ(lines.size(), 25u) << r.err;
        EXPECT_EQ(lines[24], "karvo-maptiles: " + dir / archive + ": none of its 24 tiles could be used");
        // The limit is 40 MB, the size of ten of these tiles; a tool that held the whole archive
        // in memory would need about 96 MB and fail.
        EXPECT_LT(r.maxrsskb, 40 * 1024) << archive;
    }
}

TEST(Maptiles, ArgumentsThatDoNotFitGiveTheUsage)
{
    Result help = maptiles({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: karvo-maptiles ARCHIVE OUTDIR [--zoom A-B] [--bbox WEST,SOUTH,EAST,NORTH] "
                             "[--screen WxH] [--gpsfifo PATH] [--tile-size 256] [--palette] [--background RRGGBB] [--jobs N] "
                             "[--force]\n", 0),
              0u);
    EXPECT_EQ(maptiles({"-h"}).out, help.out);
    const std::vector<std::string> wrong[] = {
        {},
        {"a.pmtiles"},
        {"a.pmtiles", "map", "extra"},
        {"a.pmtiles", "map", "--zoom", "9-3"},
        {"a.pmtiles", "map", "--zoom", "31"},
        {"a.pmtiles", "map", "--bbox", "10,20,5,30"},
        {"a.pmtiles", "map", "--bbox", "10,20,30"},
        {"a.pmtiles", "map", "--screen", "480"},
        {"a.pmtiles", "map", "--tile-size", "0"},
        {"a.pmtiles", "map", "--tile-size", "32"}, // thousands of files for each archive tile
        {"a.pmtiles", "map", "--jobs", "x"},
        {"a.pmtiles", "map", "--jobs"},
        {"a.pmtiles", "map", "--gpsfifo"},
        {"a.pmtiles", "map", "--gpsfifo", "/tmp/GPS.fifo"},
        {"a.pmtiles", "map", "--bogus"},
    };
    for (const auto &args : wrong) {
        Result r = maptiles(args);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> lines = splitlines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[1].rfind("usage: karvo-maptiles ", 0), 0u);
    }
}

// A region that is four numbers but no region says why; one that is no four numbers says
// only that it is no value for --bbox.
TEST(Maptiles, ARegionThatIsNoneSaysWhy)
{
    const struct {
        const char *bbox, *said;
    } cases[] = {
        {"8.2,46.3,7.5,46.7",
         "its west edge 8.2 is not west of its east edge 7.5 (the western longitude comes first; a region across "
         "the 180th meridian cannot be one map)"},
        {"7.5,46.3,7.5,46.7",
         "its west edge 7.5 is not west of its east edge 7.5 (the western longitude comes first; a region across "
         "the 180th meridian cannot be one map)"},
        {"7.5,46.7,8.2,46.3", "its south edge 46.7 is not south of its north edge 46.3"},
        {"-181,0,10,10", "longitudes lie from -180 to 180 and latitudes from -90 to 90"},
        {"0,0,10,91", "longitudes lie from -180 to 180 and latitudes from -90 to 90"},
        {"7.5,46.3,8.2", nullptr},
        {"7.5;46.3;8.2;46.7", nullptr},
    };
    for (const auto &c : cases) {
        Result r = maptiles({"a.pmtiles", "map", "--bbox", c.bbox});
        EXPECT_EQ(r.status, 2) << c.bbox;
        std::string first = "karvo-maptiles: '" + std::string(c.bbox) + "' is not a valid value for --bbox" +
                            (c.said ? std::string(": ") + c.said : std::string()) + "\n";
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), first) << c.bbox;
    }
}

// The PNG files themselves

namespace {

// Also serves as libpng's error pointer while a file is read, which is how the warning callback
// finds the counter to raise.
struct PngRead {
    bool ok = false;
    int warnings = 0;
    std::vector<unsigned char> rgba; // 4 bytes a pixel whatever the file's colour type
};

// libpng's read callback gets its state through this: the file, which is borrowed and must outlive
// the reading, and the position of the next byte.
struct PngSource {
    const std::vector<unsigned char> *bytes;
    size_t at;
};

// file read by libpng itself into 8-bit RGBA, counting the warnings it gives.
PngRead libpngread(const std::vector<unsigned char> &file)
{
    PngRead r;
    // libpng must not return from its error callback, so it jumps to the setjmp below. The
    // callbacks are lambdas without captures, because only those convert to the C function
    // pointers libpng takes.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, &r, [](png_structp p, png_const_charp) { longjmp(png_jmpbuf(p), 1); },
        [](png_structp p, png_const_charp) { ((PngRead *)png_get_error_ptr(p))->warnings++; });
    png_infop info = png_create_info_struct(png);
    PngSource source = {&file, 0};
    // Declared ahead of setjmp on purpose: an error jumps back there, and a vector created after
    // that point would be skipped over without its destructor being run.
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        r.ok = false;
        return r;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep to, png_size_t n) {
        PngSource *s = (PngSource *)png_get_io_ptr(p);
        // A file that ends too early becomes a libpng error, which does not return, so the copy
        // below never reads past the end.
        if (s->at + n > s->bytes->size())
            png_error(p, "past the end");
        memcpy(to, s->bytes->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    // Expanding turns palette entries and small bit depths into 8-bit colour and a transparent
    // colour into alpha. The filler then gives pictures without alpha a fourth byte of 255, so
    // files of different colour types compare byte by byte.
    png_set_expand(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // The buffer below is laid out for 4 bytes a pixel, so any other row length has to stop here,
    // before libpng writes into it.
    if (png_get_rowbytes(png, info) != 4 * w)
        png_error(png, "not 8-bit RGBA after expanding");
    r.rgba.resize((size_t)w * h * 4);
    // The row pointers lead into rgba, which must not be resized from here on.
    for (png_uint_32 y = 0; y < h; y++)
        rows.push_back(r.rgba.data() + (size_t)y * w * 4);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    r.ok = true;
    return r;
}

// The chunks of a PNG file by type (image data joined, inflated), but those that tell no
// pixel (gd's writer adds its resolution).
std::map<std::string, std::vector<unsigned char>> pngchunks(const std::vector<unsigned char> &file)
{
    std::map<std::string, std::vector<unsigned char>> chunks;
    std::vector<unsigned char> compressed;
    // Starts after the 8-byte signature. Each chunk takes 12 bytes besides its data: length, type
    // and checksum, 4 bytes each. The length is stored with its highest byte first.
    for (size_t at = 8; at + 12 <= file.size();) {
        size_t n = ((size_t)file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        std::string type(file.begin() + at + 4, file.begin() + at + 8);
        // A chunk that claims more than the file still holds ends the walk, and what was collected
        // so far is returned.
        if (at + 12 + n > file.size())
            break;
        // A writer may split the image data over several chunks, which together form one
        // compressed stream. They are joined and inflated, so neither the split nor the
        // compression level makes a difference, while the filter byte in front of each row does.
        if (type == "IDAT")
            compressed.insert(compressed.end(), file.begin() + at + 8, file.begin() + at + 8 + n);
        else if (type != "pHYs")
            chunks[type].assign(file.begin() + at + 8, file.begin() + at + 8 + n);
        at += 12 + n;
    }
    std::vector<unsigned char> rows(1 << 20); // more than the pictures below hold
    uLongf n = rows.size();
    // When the data does not inflate, the result simply has no entry for the image data.
    if (uncompress(rows.data(), &n, compressed.data(), compressed.size()) == Z_OK)
        chunks["IDAT"].assign(rows.begin(), rows.begin() + n);
    return chunks;
}

// Image data as rows: each row's filter type and its bytes with the filter undone
// (bpp bytes a pixel, at least one).
struct Rows {
    std::vector<int> filters;
    std::vector<unsigned char> raw;
};

Rows unfilter(const std::vector<unsigned char> &data, size_t rowbytes, int bpp)
{
    Rows r;
    for (size_t at = 0; at + 1 + rowbytes <= data.size(); at += 1 + rowbytes) {
        size_t row = r.raw.size();
        r.filters.push_back(data[at]);
        for (size_t i = 0; i < rowbytes; i++) {
            int a = i >= (size_t)bpp ? r.raw[row + i - bpp] : 0, b = row ? r.raw[row - rowbytes + i] : 0,
                c = row && i >= (size_t)bpp ? r.raw[row - rowbytes + i - bpp] : 0;
            int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
            int predictors[5] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            r.raw.push_back((unsigned char)(data[at + 1 + i] + predictors[data[at] % 5]));
        }
    }
    return r;
}

// Per row, the first of none, sub and up whose filtered bytes, taken as signed values,
// sum least in size.
std::vector<int> leastsumfilters(const std::vector<unsigned char> &raw, size_t rowbytes, int bpp)
{
    std::vector<int> chosen;
    for (size_t row = 0; row < raw.size(); row += rowbytes) {
        long sums[3] = {0, 0, 0};
        for (size_t i = 0; i < rowbytes; i++) {
            int x = raw[row + i], a = i >= (size_t)bpp ? raw[row + i - bpp] : 0, b = row ? raw[row - rowbytes + i] : 0;
            int filtered[3] = {x, x - a, x - b};
            for (int f = 0; f < 3; f++)
                sums[f] += abs((signed char)(unsigned char)filtered[f]);
        }
        chosen.push_back(sums[1] < sums[0] && sums[1] <= sums[2] ? 1 : sums[2] < sums[0] && sums[2] < sums[1] ? 2 : 0);
    }
    return chosen;
}

// A w×h picture whose rows each favour another of the five row filters: noise, a ramp
// across, the row above again, and two kinds of smooth in both directions.
gdImagePtr filterfixture(int w, int h)
{
    gdImagePtr im = gdImageCreateTrueColor(w, h);
    // A fixed seed makes the same picture on each call with the same size, so the cases that use
    // this fixture differ only in the settings they add.
    uint32_t seed = 12345;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            seed = seed * 1103515245u + 12345u;
            int noise = (int)(seed >> 8) & 0xFFFFFF;
            // The copy of the row above is taken for y % 5 == 2, so y is at least 2 and a row
            // above exists. That row already carries its alpha.
            int c = y % 5 == 0   ? noise
                    : y % 5 == 1 ? gdTrueColorAlpha(x * 3 & 0xFF, x * 5 & 0xFF, 200, 0)
                    : y % 5 == 2 ? im->tpixels[y - 1][x]
                    : y % 5 == 3 ? gdTrueColorAlpha((x + y) & 0xFF, (x * y / 7) & 0xFF, (x ^ y) & 0xFF, 0)
                                 : gdTrueColorAlpha((x * x + y * y) / 8 & 0xFF, (abs(x - 18) * 7 + y * 3) & 0xFF,
                                                    x * y & 0xFF, 0);
            // Alpha goes into the bits above the colour and runs from 0 to 127, gd's range. In the
            // copied rows it is combined with the alpha of the row above, but both have seven
            // bits, so the result stays below 128.
            im->tpixels[y][x] = c | (((x + 3 * y) % 128) << 24);
        }
    return im;
}

// A palette picture of n colours met in the order they were allocated, and the same
// picture in true colour.
gdImagePtr palettefixture(int n, int w, int h, gdImagePtr *truecolour)
{
    // The caller frees both pictures. n can be at most 256, the size of gd's palette, and the blue
    // value 255 - i keeps all n colours different.
    gdImagePtr p = gdImageCreate(w, h);
    for (int i = 0; i < n; i++)
        gdImageColorAllocate(p, (i * 37) & 0xFF, (i * 11 + 5) & 0xFF, 255 - i);
    *truecolour = gdImageCreateTrueColor(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Reading row by row meets colour 0, 1, 2 and so on, the order in which they were
            // allocated. A palette built by first appearance therefore comes out the same as this
            // one. With 37 × 23 = 851 pixels, even 256 colours all appear.
            int i = (x + y * w) % n;
            gdImageSetPixel(p, x, y, i);
            (*truecolour)->tpixels[y][x] = gdTrueColorAlpha(p->red[i], p->green[i], p->blue[i], 0);
        }
    return p;
}

} // namespace

TEST(MaptilesPng, EveryColourTypeDecodesAsGdsOwnWriterWroteIt)
{
    // Each source with the image gd's own writer made the files from before: the same
    // picture in true colour, or in palette for --palette. Widths leave rows of no whole
    // number of 16 bytes, or as long as the longest tile's.
    struct Case {
        std::string name;
        gdImagePtr source, before;
        bool palette;
        int colourtype, depth;
    };
    std::vector<Case> cases;
    auto truecolour = [&](const std::string &name, gdImagePtr im, bool palette, int colourtype) {
        cases.push_back({name, im, im, palette, colourtype, 8});
    };
    truecolour("true colour", filterfixture(37, 23), false, PNG_COLOR_TYPE_RGB);
    truecolour("true colour, long rows", filterfixture(TILE_MAXSIDE, 9), false, PNG_COLOR_TYPE_RGB);
    gdImagePtr alpha = filterfixture(37, 23);
    gdImageSaveAlpha(alpha, 1);
    truecolour("true colour with its alpha", alpha, false, PNG_COLOR_TYPE_RGB_ALPHA);
    gdImagePtr keyed = filterfixture(37, 23);
    keyed->tpixels[5][5] = keyed->tpixels[0][0];
    gdImageColorTransparent(keyed, keyed->tpixels[0][0]);
    truecolour("true colour with a transparent colour", keyed, false, PNG_COLOR_TYPE_RGB);
    truecolour("--palette, more than 256 colours", filterfixture(37, 23), true, PNG_COLOR_TYPE_RGB);
    for (int n : {1, 2, 3, 4, 5, 16, 17, 256}) {
        gdImagePtr tc, p = palettefixture(n, 37, 23, &tc);
        cases.push_back({"--palette, " + std::to_string(n) + " colours", tc, p, true, PNG_COLOR_TYPE_PALETTE,
                         n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> ours;
        ASSERT_EQ(encodepng(c.source, c.palette, &ours), 0);
        int n = 0;
        unsigned char *b = (unsigned char *)gdImagePngPtr(c.before, &n);
        ASSERT_TRUE(b);
        std::vector<unsigned char> before(b, b + n);
        gdFree(b);

        PngRead read = libpngread(ours), readbefore = libpngread(before);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.warnings, 0);
        ASSERT_TRUE(readbefore.ok);
        EXPECT_TRUE(read.rgba == readbefore.rgba) << "the pixels as gd's writer wrote them";
        // And as the source holds them, alpha from its 0 (opaque) to 127 (clear).
        int w = gdImageSX(c.source), bad = 0;
        for (int y = 0; y < gdImageSY(c.source); y++)
            for (int x = 0; x < w; x++) {
                int v = c.source->tpixels[y][x], a = gdTrueColorGetAlpha(v);
                bool clear = c.source->transparent == (v & 0xFFFFFF) && !c.palette;
                int alphabyte = c.source->saveAlphaFlag && !c.palette ? 255 - 2 * a - a / 64 : clear ? 0 : 255;
                const unsigned char *got = &read.rgba[((size_t)y * w + x) * 4];
                bad += got[0] != gdTrueColorGetRed(v) || got[1] != gdTrueColorGetGreen(v) ||
                       got[2] != gdTrueColorGetBlue(v) || got[3] != alphabyte;
            }
        EXPECT_EQ(bad, 0);

        // The same header, palette, transparency and rows. Each row's filter is the first
        // of none, sub and up whose bytes sum least (none throughout for a palette), where
        // gd's writer takes average and Paeth as well.
        std::map<std::string, std::vector<unsigned char>> chunks = pngchunks(ours), chunksbefore = pngchunks(before);
        ASSERT_EQ(chunks["IHDR"].size(), 13u);
        EXPECT_EQ(chunks["IHDR"][9], c.colourtype);
        EXPECT_EQ(chunks["IHDR"][8], c.depth);
        int bpp = c.colourtype == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : c.colourtype == PNG_COLOR_TYPE_RGB ? 3 : 1;
        size_t rowbytes = ((size_t)w * bpp * c.depth + 7) / 8;
        Rows rows = unfilter(chunks["IDAT"], rowbytes, bpp), rowsbefore = unfilter(chunksbefore["IDAT"], rowbytes, bpp);
        ASSERT_EQ(rows.filters.size(), (size_t)gdImageSY(c.source));
        EXPECT_TRUE(rows.raw == rowsbefore.raw);
        chunks.erase("IDAT");
        chunksbefore.erase("IDAT");
        EXPECT_TRUE(chunks == chunksbefore);
        std::vector<int> least = c.colourtype == PNG_COLOR_TYPE_PALETTE ? std::vector<int>(rows.filters.size(), 0)
                                                                         : leastsumfilters(rows.raw, rowbytes, bpp);
        EXPECT_EQ(rows.filters, least);
        if (c.name == "true colour") {
            EXPECT_EQ(std::set<int>(rows.filters.begin(), rows.filters.end()), (std::set<int>{0, 1, 2}))
                << "the picture makes rows for each of the three filters";
            std::set<int> gdfilters(rowsbefore.filters.begin(), rowsbefore.filters.end());
            EXPECT_TRUE(gdfilters.count(3) && gdfilters.count(4)) << "gd's writer takes average and Paeth for some rows";
        }
    }
    for (Case &c : cases) {
        if (c.before != c.source)
            gdImageDestroy(c.before);
        gdImageDestroy(c.source);
    }
}

namespace {

std::vector<unsigned char> pngbytesof(gdImagePtr im)
{
    int n = 0;
    unsigned char *p = (unsigned char *)gdImagePngPtr(im, &n);
    std::vector<unsigned char> bytes(p, p + n);
    gdFree(p);
    return bytes;
}

// A 256-pixel RGBA tile: columns 0-63 clear, 64-127 half transparent red, the rest opaque
// blue; with clear false every pixel opaque (an RGBA file all the same).
std::vector<unsigned char> alphatile(bool clear)
{
    gdImagePtr im = gdImageCreateTrueColor(256, 256);
    gdImageAlphaBlending(im, 0);
    gdImageSaveAlpha(im, 1);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            im->tpixels[y][x] = !clear || x >= 128 ? gdTrueColorAlpha(0, 0, 255, gdAlphaOpaque)
                                : x >= 64          ? gdTrueColorAlpha(200, 0, 0, 64)
                                                   : gdTrueColorAlpha(10, 200, 30, gdAlphaTransparent);
    std::vector<unsigned char> bytes = pngbytesof(im);
    gdImageDestroy(im);
    return bytes;
}

} // namespace

// The viewer shows a tile's transparent pixels over black (and without the option the
// importer writes the colour under each of them, which GDAL leaves black). --background
// lays them over a colour of the user's choosing instead, partly transparent ones mixed as
// the viewer mixes them: over black that is the viewer's own picture of the archive's
// tile. Tiles without transparency are the same files with or without the option, and a
// run with another background rewrites the tiles it changes.
TEST(Maptiles, TransparencyIsLaidOverTheBackgroundChosenAndOpaqueTilesStayAsTheyAre)
{
    TempDir dir("background");
    std::vector<ArchiveTile> tiles = {{1, 0, 0, alphatile(true)},
                                      {1, 1, 0, alphatile(false)},
                                      {1, 0, 1, tileimage("png", 256, 1, 0, 1)},
                                      {1, 1, 1, tileimage("palette", 256, 1, 1, 1)}};
    writepmtiles(dir / "a.pmtiles", tiles);
    for (const char *run : {"plain", "white", "black"}) {
        std::vector<std::string> args = {dir / "a.pmtiles", dir / run};
        if (std::string(run) != "plain")
            args.insert(args.end(), {"--background", std::string(run) == "white" ? "ffffff" : "000000"});
        Result r = maptiles(args);
        ASSERT_EQ(r.status, 0) << run << ": " << r.err;
    }
    for (const ArchiveTile &t : tiles) {
        std::string name = place(t.z, t.x, t.y) + ".png";
        if (t.x == 0 && t.y == 0)
            continue;
        EXPECT_EQ(slurp(dir / ("white/" + name)), slurp(dir / ("plain/" + name))) << name;
        EXPECT_EQ(slurp(dir / ("black/" + name)), slurp(dir / ("plain/" + name))) << name;
    }
    // The archive's own tile in a folder of its own: the viewer lays it over black.
    ASSERT_EQ(mkdir((dir / "asis").c_str(), 0755), 0);
    ASSERT_EQ(run({"/bin/cp", "-R", dir / "plain/config-1.txt", dir / "plain/1", dir / "asis"}).status, 0);
    ASSERT_TRUE(writetext(dir / "asis/1/0/0.png", std::string(tiles[0].data.begin(), tiles[0].data.end())));
    std::vector<int> asis = viewershows(dir / "asis", 1, 0, 0), white = viewershows(dir / "white", 1, 0, 0);
    ASSERT_EQ(asis.size(), 256u * 256u);
    ASSERT_EQ(white.size(), asis.size());
    EXPECT_EQ(asis[0], 0x000000);
    EXPECT_EQ(viewershows(dir / "black", 1, 0, 0), asis);
    for (int x : {0, 63, 64, 127, 128, 255}) {
        int c = white[255 * 256 + x], red = (c >> 16) & 0xFF, green = (c >> 8) & 0xFF, blue = c & 0xFF;
        if (x < 64)
            EXPECT_EQ(c, 0xFFFFFF) << x;
        else if (x >= 128)
            EXPECT_EQ(c, 0x0000FF) << x;
        else
            EXPECT_TRUE(red > 200 && red < 255 && green > 0 && green < 255 && blue > 0 && blue < 255)
                << x << ": " << std::hex << c;
    }

    // The white folder made black: only the tile with transparency changes.
    Result again = maptiles({dir / "a.pmtiles", dir / "white", "--background", "000000"});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const ArchiveTile &t : tiles) {
        std::string name = place(t.z, t.x, t.y) + ".png";
        EXPECT_EQ(slurp(dir / ("white/" + name)), slurp(dir / ("black/" + name))) << name;
    }
    for (const char *wrong : {"#ffffff", "fffff", "fffffff", "white", "gggggg", ""})
        EXPECT_EQ(maptiles({dir / "a.pmtiles", dir / "x", "--background", wrong}).status, 2) << wrong;
}

TEST(Maptiles, ConfigurationsNameTheGpsFifoAndWarnWhereGpsPosCannotCentre)
{
    TempDir dir("maptiles");
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 1, 1);
    // Zoom 1 covers the whole world with its four tiles, while zoom 12 has this single tile east
    // of the prime meridian and north of the equator. So the warning is expected for config-1.txt
    // alone.
    tiles.push_back({12, 2176, 1420, tiles[0].data}); // Munich
    writepmtiles(dir / "a.pmtiles", tiles);
    Result r = run({"karvo-maptiles", dir / "a.pmtiles", dir / "map", "--gpsfifo", "/tmp/car-gps.fifo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "karvo-maptiles: warning: config-1.txt: GPS-Pos cannot centre there: the map spans the "
                     "equator and the prime meridian\n");
    // The line is searched with its line ends, so the whole entry must match. It has to be in both
    // files, the one with the warning included.
    for (const char *level : {"config-1.txt", "config-12.txt"})
        EXPECT_NE(slurp(dir / (std::string("map/") + level)).find("\ngpsfifo=/tmp/car-gps.fifo\n"), std::string::npos) << level;
}

// A new folder opens at the archive's own centre, or the middle of its bounds, on the
// level the launcher starts on; without either, or with a centre outside the tiles taken,
// at that level's middle. A position file that is there stays.
TEST(Maptiles, ANewFolderOpensAtTheArchivesCentre)
{
    TempDir dir("startpos");
    // Zoom 10 to 12 over the same ground south of Munich: the launcher starts on 11, whose
    // 4 x 4 tiles from 1088/710 span 11.25 to 11.95 E and 47.75 to 48.22 N.
    std::vector<ArchiveTile> tiles;
    for (int z = 10; z <= 12; z++) {
        uint32_t n = 2u << (z - 10), x0 = 544u << (z - 10), y0 = 355u << (z - 10);
        for (uint32_t y = y0; y < y0 + n; y++)
            for (uint32_t x = x0; x < x0 + n; x++)
                tiles.push_back({z, x, y, tileimage("png", 256, z, x, y)});
    }
    auto metadata = [](std::vector<std::pair<std::string, std::string>> more) {
        MbtilesLayout l;
        l.metadata.insert(l.metadata.end(), more.begin(), more.end());
        return l;
    };
    auto header = [](std::vector<int32_t> bounds, std::vector<int32_t> centre) {
        PmtilesLayout l;
        std::copy(bounds.begin(), bounds.end(), l.bounds);
        std::copy(centre.begin(), centre.end(), l.centre);
        return l;
    };
    const double middle[2] = {mercatorlon(1090, 2048), mercatorlat(712, 2048)};
    const struct {
        std::string what;
        MbtilesLayout mbtiles;
        PmtilesLayout pmtiles;
        bool pm;
        std::vector<std::string> options;
        double lon, lat;
    } cases[] = {
        {"MBTiles centre", metadata({{"center", "11.6,48.05,11"}, {"bounds", "11.3,47.8,11.7,48.1"}}), {}, false, {},
         11.6, 48.05},
        {"MBTiles bounds alone", metadata({{"bounds", "11.3, 47.8, 11.7, 48.1"}}), {}, false, {}, 11.5, 47.95},
        {"MBTiles without either", metadata({}), {}, false, {}, middle[0], middle[1]},
        {"MBTiles centre that does not parse", metadata({{"center", "east,north"}}), {}, false, {}, middle[0],
         middle[1]},
        {"PMTiles header centre", {}, header({113000000, 478000000, 117000000, 481000000}, {116000000, 480500000}),
         true, {}, 11.6, 48.05},
        {"PMTiles centre outside its bounds", {},
         header({113000000, 478000000, 117000000, 481000000}, {0, 0}), true, {}, 11.5, 47.95},
        {"PMTiles without bounds", {}, header({0, 0, 0, 0}, {0, 0}), true, {}, middle[0], middle[1]},
        {"centre outside the region taken", metadata({{"center", "11.9,47.8,11"}}), {}, false,
         {"--bbox", "11.3,48.0,11.6,48.2"}, -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir out("startpos");
        std::string archive = out / "a.archive", map = out / "map";
        if (c.pm)
            writepmtiles(archive, tiles, c.pmtiles);
        else
            writembtiles(archive, tiles, c.mbtiles);
        std::vector<std::string> args = {archive, map};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = maptiles(args);
        ASSERT_EQ(r.status, 0) << r.err;
        int x, y, zoom;
        ASSERT_TRUE(startpixel(map, &x, &y, &zoom)) << slurp(map + "/geopos.txt");
        EXPECT_EQ(zoom, 11);
        if (c.lon < 0) { // the middle of the level's grid, whatever the region left of it
            EXPECT_EQ(x, xtiles * xtilesize / 2);
            EXPECT_EQ(y, ytiles * ytilesize / 2);
            continue;
        }
        // Within the viewer's two-point model of the level, as its line tells, and a pixel.
        size_t at = r.out.find("config-11.txt: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        at = r.out.find("largest error ", at);
        double error = atof(r.out.c_str() + at + 14);
        EXPECT_NEAR(x, (mercatorx(c.lon, 2048) - 1088) * 256, 1 + error);
        EXPECT_NEAR(y, (mercatory(c.lat, 2048) - 710) * 256, 1 + error);

        // Again into the folder, after the viewer saved a position: it stays.
        ASSERT_TRUE(writetext(map + "/geopos.txt", "47.900000 11.400000"));
        r = maptiles(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(slurp(map + "/geopos.txt"), "47.900000 11.400000");
    }
}

// The real archive beside the project

TEST(MaptilesRealArchive, UsgsWhitneyBecomesTheSharedTreePixelForPixel)
{
    std::string maps = std::string(KARVO_SOURCE_DIR) + "/../shared/maps";
    std::string archive = maps + "/archives/usgs-mt-whitney-8-15-webp-512.pmtiles";
    if (!exists(archive) || !exists(maps + "/usgs-whitney"))
        GTEST_SKIP() << "no real archive and tree in " << maps;
    TempDir dir("maptiles");
    // Named as the shared tree, so that the configurations name the same map.
    std::string map = dir / "usgs-whitney";
    Result r = maptiles({archive, map, "--jobs", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> files = treefiles(map);
    ASSERT_EQ(files, treefiles(maps + "/usgs-whitney"));
    ASSERT_EQ(files.size(), 200u);
    // Also as the viewer's decoder makes them, from rows filtered by none, sub or up only.
    for (const std::string &name : files) {
        std::string file = map + "/" + name + ".png";
        gdImagePtr shared = readpng(maps + "/usgs-whitney/" + name + ".png"), viewer = viewertile(file);
        ASSERT_TRUE(shared) << name;
        EXPECT_TRUE(samepixels(file, shared, 0, 0, 256));
        ASSERT_TRUE(viewer) << name;
        EXPECT_TRUE(samepixels(viewer, file + " (the viewer's decoder)", shared, 0, 0, 256));
        gdImageDestroy(shared);
        std::string bytes = slurp(file);
        std::vector<int> filters = unfilter(pngchunks({bytes.begin(), bytes.end()})["IDAT"], 256 * 3, 3).filters;
        EXPECT_EQ(filters.size(), 256u) << name;
        EXPECT_TRUE(std::all_of(filters.begin(), filters.end(), [](int f) { return f <= 2; })) << name;
    }
    // The configurations are karvo-mapconfig's for the shared tree, but for the writer
    // named in the first line; so are the lines printed for them.
    std::string configured = dir / "configured";
    mkdir(configured.c_str(), 0755);
    Result mapconfig = run({"karvo-mapconfig", maps + "/usgs-whitney", "--out", configured});
    ASSERT_EQ(mapconfig.status, 0);
    std::vector<std::string> mapconfiglines = splitlines(mapconfig.out);
    for (int z = 9; z <= 16; z++) {
        std::string name = "config-" + std::to_string(z) + ".txt";
        SCOPED_TRACE(name);
        std::vector<std::string> ours = splitlines(slurp(map + "/" + name)),
                                 theirs = splitlines(slurp(configured + "/" + name));
        ASSERT_GT(ours.size(), 10u);
        ASSERT_EQ(ours.size(), theirs.size());
        EXPECT_NE(ours[0].find("karvo-maptiles"), std::string::npos) << ours[0];
        EXPECT_TRUE(std::equal(ours.begin() + 1, ours.end(), theirs.begin() + 1));
        for (const std::string &line : mapconfiglines)
            if (line.rfind(name + ": ", 0) == 0) {
                EXPECT_TRUE(hasline(r.out, line)) << line << "\n" << r.out;
            }
    }
    EXPECT_NE(r.out.find("config-16.txt: 12x10 tiles from 11228/25600, 256x256 pixels each, largest error"),
              std::string::npos)
        << r.out;
}
