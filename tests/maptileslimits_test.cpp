// karvo-maptiles against hostile archives and unlucky cards: levels and totals refused
// before anything is written, duplicates and mixed tile sizes resolved the same way
// whatever --jobs is, no write through a link, folders cut short that keep their mark,
// and the record that lets a run again skip the tiles it already made.
#include "archivegen.h"
#include "files.h"
#include "plan.h"
#include "pmtiles.h"
#include "maptilesrun.h"
#include "process.h"
#include "scratch.h"
#include "tilerecord.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Every file below dir with its bytes, by path.
std::map<std::string, std::string> folderbytes(const std::string &dir)
{
    std::map<std::string, std::string> files;
    Result found = run({"/bin/sh", "-c", "cd \"$0\" && find . -type f -name '*.png'", dir});
    for (const std::string &line : splitlines(found.out))
        files[line] = slurp(dir + "/" + line);
    return files;
}

// Every file of a map folder with its bytes, by path, and its folders: all but the tile
// record, whose entries hold the times the files were written.
std::map<std::string, std::string> mapfiles(const std::string &dir)
{
    std::map<std::string, std::string> files;
    Result found = run({"/bin/sh", "-c", "cd \"$0\" && find . ! -name karvo-maptiles.tiles", dir});
    for (const std::string &line : splitlines(found.out))
        files[line] = slurp(dir + "/" + line);
    return files;
}

// One directory entry whose run covers count ids from first, all with one small tile
// (or with these bytes).
void writerun(const std::string &path, uint64_t first, uint64_t count, std::vector<unsigned char> tile = {})
{
    if (tile.empty())
        tile = tileimage("png", 256, 0, 0, 0);
    PmtilesLayout plain;
    plain.compression = PMT_COMPRESSION_NONE;
    writepmtilesparts(path, {encodedirectory({{first, 0, tile.size(), count}}), {}, tile, count, 1, 0, 30}, plain);
}

// A PNG that claims side × side pixels but holds almost nothing: a sound header and a
// short image stream, so the decoder allocates the whole image before it finds the rows
// missing.
// The user and system time of the children waited for so far, in seconds.
double childcpuseconds()
{
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<unsigned char> claimingpng(uint32_t side)
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char *type, std::vector<unsigned char> data) {
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        uLong crc = crc32(0, body.data(), (uInt)body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back((unsigned char)(data.size() >> shift));
        png.insert(png.end(), body.begin(), body.end());
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back((unsigned char)(crc >> shift));
    };
    std::vector<unsigned char> header;
    for (uint32_t v : {side, side})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back((unsigned char)(v >> shift));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    chunk("IHDR", header);
    std::vector<unsigned char> rows(1000, 0), packed(compressBound(1000));
    uLongf n = packed.size();
    compress(packed.data(), &n, rows.data(), rows.size());
    packed.resize(n);
    chunk("IDAT", packed);
    png.resize(2048, 0);
    return png;
}

} // namespace

// The survey's arithmetic against the tiles themselves

TEST(MaptilesPlan, RunsAreCountedWholeExactlyAsTileByTile)
{
    const Region all = {true, 0, 0, 0, 0}, europe = {false, -10, 35, 40, 70};
    const struct {
        uint64_t first, count;
    } runs[] = {{0, 1}, {1, 4}, {3, 19}, {5, 16}, {21, 64}, {7, 1300}, {100, 5000}, {1365, 4096}};
    for (const Region &r : {all, europe})
        for (const auto &run : runs) {
            Survey fast{}, slow{};
            surveyrun(r, run.first, run.count, 10, &fast);
            for (uint64_t id = run.first; id < run.first + run.count; id++) {
                int z;
                uint32_t x, y;
                ASSERT_EQ(tileidtozxy(id, &z, &x, &y), 0);
                if (inregion(r, z, x, y))
                    surveytile(z, x, y, 10, &slow);
            }
            SCOPED_TRACE(std::to_string(run.first) + " + " + std::to_string(run.count));
            EXPECT_EQ(fast.rows, slow.rows);
            for (int z = 0; z < PLAN_LEVELS; z++) {
                const LevelSurvey &a = fast.level[z], &b = slow.level[z];
                ASSERT_EQ(a.tiles, b.tiles) << "zoom " << z;
                EXPECT_EQ(a.bytes, b.bytes) << "zoom " << z;
                if (a.tiles > 0) {
                    EXPECT_EQ(std::vector<uint32_t>({a.xmin, a.xmax, a.ymin, a.ymax}),
                              std::vector<uint32_t>({b.xmin, b.xmax, b.ymin, b.ymax}))
                        << "zoom " << z;
                }
            }
        }
    // Every level to the last at once costs a few blocks per level.
    Survey world{};
    surveyrun(all, 0, firsttileid(31), 1, &world);
    EXPECT_EQ(world.level[30].tiles, 1ull << 60);
    EXPECT_EQ(world.level[30].xmax, (1u << 30) - 1);
}

TEST(MaptilesPlan, TheWalkPassesOverWhatGivesNothingExactlyAsTileByTile)
{
    const Region all = {true, 0, 0, 0, 0}, europe = {false, -10, 35, 40, 70}, speck = {false, 7.5, 46.3, 7.6, 46.4};
    bool none[PLAN_LEVELS] = {}, some[PLAN_LEVELS] = {};
    some[2] = some[4] = true;
    const uint64_t end = firsttileid(6);
    for (const Region &r : {all, europe, speck})
        for (const bool *leave : {none, some})
            for (uint64_t start : {0ull, 1ull, 6ull, 100ull, 1000ull}) {
                SCOPED_TRACE(std::to_string(r.west) + (leave == some ? " with levels left out" : "") + " from " +
                             std::to_string(start));
                std::vector<uint64_t> fast, slow;
                uint64_t fastleft = 0, slowleft = 0;
                for (uint64_t id = nextwanted(r, leave, start, end, &fastleft); id < end;
                     id = nextwanted(r, leave, id + 1, end, &fastleft))
                    fast.push_back(id);
                for (uint64_t id = start; id < end; id++) {
                    int z;
                    uint32_t x, y;
                    ASSERT_EQ(tileidtozxy(id, &z, &x, &y), 0);
                    if (inregion(r, z, x, y))
                        leave[z] ? slowleft++ : (slow.push_back(id), 0);
                }
                EXPECT_EQ(fast, slow);
                EXPECT_EQ(fastleft, slowleft);
            }
    // Every level to the last with a few metres of region: a few tiles a level, found
    // without visiting the others.
    const Region metres = {false, 7.5, 46.3, 7.500001, 46.300001};
    uint64_t left = 0, found = 0;
    for (uint64_t id = nextwanted(metres, none, 0, firsttileid(31), &left); id < firsttileid(31);
         id = nextwanted(metres, none, id + 1, firsttileid(31), &left))
        found++;
    EXPECT_GE(found, 31u);
    EXPECT_LT(found, 31u * 30);
}

TEST(MaptilesPlan, TheCardMustHoldTheLeastTheMapNeeds)
{
    Survey s{};
    s.level[10] = {1000, 0, 9, 0, 99, 20u << 20}; // 1000 tiles of 20 MB together, 10 columns
    bool refused[PLAN_LEVELS] = {};
    uint64_t bytes, files;
    spaceneeded(s, refused, 4096, &bytes, &files);
    EXPECT_EQ(files, 1000u + 10 + 1);
    EXPECT_EQ(bytes, (20u << 20) + (500u + 10 + 1) * 4096);
    const struct {
        Space space;
        bool fits;
    } cases[] = {
        {{1ull << 30, 4096, 0, 0, 0}, true},
        {{bytes, 4096, 0, 0, 0}, false},                    // no margin left
        {{bytes + bytes / 8 + (1u << 20), 4096, 0, 0, 0}, true},
        {{1ull << 30, 4096, 1000, 0, 0}, false},            // too few files left
        {{bytes, 4096, 0, bytes, files}, true},             // an earlier run already wrote them
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(checkspace(s, refused, c.space, &why) == 0, c.fits) << why;
        if (!c.fits) {
            EXPECT_NE(why.find("a smaller --bbox or --zoom needs less"), std::string::npos) << why;
        }
    }
    refused[10] = true;
    spaceneeded(s, refused, 4096, &bytes, &files);
    EXPECT_EQ(files, 0u);
}

// Hostile archives: one line, a status, little memory, nothing written

TEST(MaptilesLimits, HostileArchivesEndQuicklyWithOneLine)
{
#if defined(__SANITIZE_ADDRESS__)
    const long memorykb = 0; // the sanitizer's shadow memory says nothing about the tool's
#else
    const long memorykb = 200 * 1024; // a decoded tile of 4096 pixels takes 64 MB
#endif
    TempDir dir("maplimits");
    writerun(dir / "zoom12.pmtiles", firsttileid(12), 1ull << 24);
    writerun(dir / "deep.pmtiles", firsttileid(9), firsttileid(31) - firsttileid(9));
    // Zoom 0 to 30 in one entry: the levels from 9 on are refused, and the walk must not
    // visit their tiles one by one after zoom 0 to 8. Bytes that are no image keep the
    // tiles of zoom 0 to 8 cheap: each is reported, none written.
    const std::string noimage = "no image";
    writerun(dir / "whole.pmtiles", 0, firsttileid(31), {noimage.begin(), noimage.end()});
    MbtilesLayout recursive, huge;
    recursive.tilesview = "WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM c) "
                          "SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'00' AS tile_data FROM c";
    writembtiles(dir / "recursive.mbtiles", {}, recursive);
    huge.tilesview = "SELECT 1 AS zoom_level, 0 AS tile_column, 0 AS tile_row, zeroblob(900000000) AS tile_data";
    writembtiles(dir / "huge.mbtiles", {}, huge);
    std::vector<ArchiveTile> claiming;
    for (uint32_t i = 0; i < 64; i++)
        claiming.push_back({6, i, 0, claimingpng(4096)});
    writembtiles(dir / "claiming.mbtiles", claiming);
    const struct {
        std::string archive;
        std::vector<std::string> options;
        std::string last;      // the last line of standard error
        size_t lines;
        bool folder;           // whether the folder is started at all
    } cases[] = {
        {"zoom12.pmtiles", {}, "karvo-maptiles: zoom 12: the viewer cannot show this grid: xtiles=4096 ytiles=4096 "
                               "(a smaller --bbox or --zoom leaves it out)", 1, false},
        {"deep.pmtiles", {}, "karvo-maptiles: zoom 30: the viewer cannot show this grid: xtiles=1073741824 "
                             "ytiles=1073741824 xtilesize=256 ytilesize=256 (a smaller --bbox or --zoom leaves it "
                             "out)", 22, false},
        // 87 381 tiles of zoom 0 to 8, the first tile of each refused level, 22 levels
        // refused and the last line.
        {"whole.pmtiles", {}, "karvo-maptiles: " + dir / "whole.pmtiles" + ": none of its " +
                                  std::to_string(firsttileid(31)) + " tiles could be used", 87381 + 22 + 22 + 1, true},
        {"recursive.mbtiles", {}, "karvo-maptiles: " + dir / "recursive.mbtiles" +
                                      ": reading its tiles takes far more work than a database of its size can "
                                      "need (a view that never ends?)", 1, false},
        {"huge.mbtiles", {"--jobs", "4"}, "karvo-maptiles: " + dir / "huge.mbtiles" +
                                              ": a value is larger than any raster tile (64 MB)", 1, false},
        {"claiming.mbtiles", {"--jobs", "64"}, "karvo-maptiles: " + dir / "claiming.mbtiles" +
                                                   ": none of its 64 tiles could be used", 65, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        run({"/bin/rm", "-rf", dir / "map"});
        std::vector<std::string> args = {dir / c.archive, dir / "map"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The fault was a run that never ends. Alone each case takes a few seconds; the
        // bounds tell an end from none with the suite's parallel load on the machine, which
        // stretches even the importer's own CPU time (64 threads faulting in their memory).
        auto started = std::chrono::steady_clock::now();
        double cpu = childcpuseconds();
        Result r = maptiles(args);
        EXPECT_LT(childcpuseconds() - cpu, 90);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 100);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = splitlines(r.err);
        ASSERT_EQ(lines.size(), c.lines) << r.err;
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(exists(dir / "map"), c.folder);
        EXPECT_TRUE(folderbytes(dir / "map").empty());
        if (memorykb) {
            EXPECT_LT(r.maxrsskb, memorykb);
        }
    }
}

TEST(MaptilesLimits, ARunOfEveryLevelIsWalkedOnlyInsideTheRegion)
{
    TempDir dir("maplimits");
    writerun(dir / "whole.pmtiles", 0, firsttileid(31));
    // A few metres: some tiles on every level, none refused; the run's other ids, more
    // than 10^18, are passed over square by square.
    auto started = std::chrono::steady_clock::now();
    Result r = maptiles({dir / "whole.pmtiles", dir / "map", "--bbox", "7.5,46.3,7.500001,46.300001"});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 30);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitlines(r.out);
    ASSERT_EQ(lines.size(), 32u) << r.out;
    EXPECT_EQ(lines[0], "62 tiles from " + dir / "whole.pmtiles" + ": 62 files written, 0 unchanged, 0 tiles skipped");
    EXPECT_EQ(lines[31].compare(0, 30, "config-30.txt: 4x5 tiles from "), 0) << lines[31];
    EXPECT_EQ(folderbytes(dir / "map").size(), 62u);
}

// Collisions: one rule, whatever the number of jobs

TEST(MaptilesLimits, DuplicatesAndMixedSizesGiveTheSameFolderWithAnyJobs)
{
    TempDir dir("maplimits");
    // An unindexed table naming 2/1/1 three times and 2/3/0 twice, each time another
    // image: the first row of each is the one the folder shows.
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 2, 2), duplicated = tiles;
    std::vector<unsigned char> first11, first30;
    for (const ArchiveTile &t : tiles) {
        if (t.x == 1 && t.y == 1)
            first11 = t.data;
        if (t.x == 3 && t.y == 0)
            first30 = t.data;
    }
    for (int i = 0; i < 2; i++)
        duplicated.push_back({2, 1, 1, tileimage("palette", 256, 5, i, 9)});
    duplicated.push_back({2, 3, 0, tileimage("noise", 256, 5, 3, 9)});
    MbtilesLayout unindexed;
    unindexed.index = false;
    writembtiles(dir / "dup.mbtiles", duplicated, unindexed);
    // A 512-pixel tile at zoom 1 covers the four tiles 2/0..1/0..1 that zoom 2 holds too.
    std::vector<ArchiveTile> mixed = pyramid("png", 256, 2, 2);
    mixed.push_back({1, 0, 0, tileimage("webp", 512, 1, 0, 0)});
    writepmtiles(dir / "mixed.pmtiles", mixed);
    // Each level of the folder takes one level of the archive: the first in its order.
    const struct {
        std::string archive, line;
        size_t files;
    } cases[] = {
        {"dup.mbtiles", "karvo-maptiles: " + dir / "dup.mbtiles" +
                            ": 3 tiles are in the archive more than once (2/1/1, 2/3/0): the first of each is used", 16},
        {"mixed.pmtiles", "karvo-maptiles: zoom 2: the 256-pixel tiles of zoom 2 land on the files that the tiles "
                          "of zoom 1 give, skipped", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.archive);
        std::map<std::string, std::string> reference;
        for (const char *jobs : {"1", "8", "8", "8", "1", "8"}) {
            TempDir out("maplimits");
            Result r = maptiles({dir / c.archive, out / "map", "--jobs", jobs});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, c.line + "\n");
            std::map<std::string, std::string> files = folderbytes(out / "map");
            if (reference.empty())
                reference = files;
            EXPECT_TRUE(files == reference) << "--jobs " << jobs;
        }
        EXPECT_EQ(reference.size(), c.files);
        if (c.archive == "dup.mbtiles") {
            // The folder's tile shows the first row's image: the same pixels.
            gdImagePtr want = gdImageCreateFromPngPtr((int)first11.size(), first11.data());
            std::string &png = reference["./2/1/1.png"];
            gdImagePtr got = gdImageCreateFromPngPtr((int)png.size(), &png[0]);
            ASSERT_TRUE(want && got);
            EXPECT_EQ(gdImageGetTrueColorPixel(got, 7, 9) & 0xFFFFFF, gdImageGetTrueColorPixel(want, 7, 9) & 0xFFFFFF);
            gdImageDestroy(want);
            gdImageDestroy(got);
            EXPECT_FALSE(first30.empty());
        }
    }
}

// Links in the folder

TEST(MaptilesLimits, NoWriteFollowsALink)
{
    TempDir dir("maplimits");
    writepmtiles(dir / "a.pmtiles", pyramid("png", 256, 1, 1));
    std::string map = dir / "map", outside = dir / "outside";
    ASSERT_EQ(maptiles({dir / "a.pmtiles", map}).status, 0);
    mkdir(outside.c_str(), 0755);
    ASSERT_TRUE(writetext(outside + "/victim", "keep me\n"));
    // A link where a tile is and links at the names earlier versions wrote through.
    unlink((map + "/1/0/0.png").c_str());
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (map + "/1/0/0.png").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (map + "/1/0/1.png.tmp").c_str()), 0);
    // A FIFO where a tile is would hold a read of it for ever.
    unlink((map + "/1/1/0.png").c_str());
    ASSERT_EQ(mkfifo((map + "/1/1/0.png").c_str(), 0644), 0);
    Result r = maptiles({dir / "a.pmtiles", map});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(outside + "/victim"), "keep me\n");
    struct stat st;
    for (const char *tile : {"/1/0/0.png", "/1/1/0.png"}) {
        ASSERT_EQ(lstat((map + tile).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << tile << ": the link or FIFO is replaced by the tile";
    }

    // A column folder that is a link is refused; its target receives nothing.
    run({"/bin/rm", "-rf", map + "/1/1"});
    ASSERT_EQ(symlink(outside.c_str(), (map + "/1/1").c_str()), 0);
    Result refused = maptiles({dir / "a.pmtiles", map, "--force"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("karvo-maptiles: cannot write " + map + "/1/1/"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(map + "/1/1 is no folder (a symbolic link?) (" + map + " is incomplete)"),
              std::string::npos)
        << refused.err;
    Result listing = run({"/bin/ls", outside});
    EXPECT_EQ(listing.out, "victim\n");
    EXPECT_TRUE(exists(map + "/INCOMPLETE.txt"));
}

// Resuming: the archive is known by its bytes, not by its name

TEST(MaptilesLimits, OddNamesResumeAndAddNoLines)
{
    const std::string names[] = {"two\nlines", std::string("nul\0inside", 10), std::string(5000, 'n') + "\r\\x"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.size());
        TempDir dir("maplimits");
        MbtilesLayout named;
        named.metadata = {{"name", name}, {"attribution", "a\nsource=injected"}};
        writembtiles(dir / "a.mbtiles", pyramid("png", 256, 1, 1), named);
        ASSERT_EQ(maptiles({dir / "a.mbtiles", dir / "map"}).status, 0);
        std::vector<std::string> lines = splitlines(slurp(dir / "map/karvo-maptiles.txt"));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], "attribution=a\\nsource=injected");
        Result again = maptiles({dir / "a.mbtiles", dir / "map"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(splitlines(again.out)[0], "4 tiles from " + dir / "a.mbtiles" +
                                                ": 0 files written, 4 unchanged, 0 tiles skipped");
    }
}

TEST(MaptilesLimits, TheArchiveFileNotItsNameDecidesWhatResumes)
{
    TempDir dir("maplimits");
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 1, 1);
    writembtiles(dir / "a.mbtiles", tiles);
    ASSERT_EQ(maptiles({dir / "a.mbtiles", dir / "map"}).status, 0);
    // The same file under another path resumes; another file of the same name does not.
    ASSERT_TRUE(spill(dir / "copy.mbtiles", slurp(dir / "a.mbtiles")));
    Result copy = maptiles({dir / "copy.mbtiles", dir / "map"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_NE(copy.out.find(": 0 files written, 4 unchanged"), std::string::npos) << copy.out;
    tiles.push_back({2, 0, 0, tiles[0].data});
    writembtiles(dir / "a.mbtiles", tiles);
    Result other = maptiles({dir / "a.mbtiles", dir / "map"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "karvo-maptiles: " + dir / "map" +
                             " already holds a map made from another file of that name (test); --force replaces it\n");
}

// A run again: unchanged tiles are known without decoding them, and anything else is not

TEST(MaptilesLimits, TheRecordSkipsOnlyWhatIsReallyUnchanged)
{
    TempDir dir("maplimits");
    std::vector<ArchiveTile> tiles = pyramid("palette", 256, 1, 1);
    tiles.push_back({1, 0, 0, tileimage("webp", 512, 1, 0, 0)});
    tiles.erase(tiles.begin()); // 1/0/0 is now a 512-pixel tile: four files at zoom 2
    writepmtiles(dir / "a.pmtiles", tiles);
    std::string map = dir / "map";
    ASSERT_EQ(maptiles({dir / "a.pmtiles", map}).status, 0);
    std::map<std::string, std::string> made = folderbytes(map);
    ASSERT_EQ(made.size(), 7u);
    ASSERT_TRUE(exists(map + "/karvo-maptiles.tiles"));
    // A tile changed on the card (same size), one removed: both made again, the rest kept.
    std::string changed = made["./1/1/0.png"];
    changed[changed.size() / 2] ^= 1;
    ASSERT_TRUE(spill(map + "/1/1/0.png", changed));
    unlink((map + "/2/1/1.png").c_str());
    Result again = maptiles({dir / "a.pmtiles", map});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(splitlines(again.out)[0], "4 tiles from " + dir / "a.pmtiles" +
                                            ": 2 files written, 5 unchanged, 0 tiles skipped");
    EXPECT_TRUE(folderbytes(map) == made);
    // Other options give other files: the record of the old ones does not apply (the
    // WebP quarters have too many colours for a palette and stay as they are).
    Result palette = maptiles({dir / "a.pmtiles", map, "--palette"});
    ASSERT_EQ(palette.status, 0) << palette.err;
    EXPECT_NE(splitlines(palette.out)[0].find(": 3 files written, 4 unchanged"), std::string::npos) << palette.out;
    // A damaged record is no record.
    ASSERT_TRUE(spill(map + "/karvo-maptiles.tiles", "junk"));
    Result junk = maptiles({dir / "a.pmtiles", map, "--palette"});
    ASSERT_EQ(junk.status, 0) << junk.err;
    EXPECT_NE(splitlines(junk.out)[0].find(": 0 files written, 7 unchanged"), std::string::npos) << junk.out;
}

// An archive file changed in place: what it no longer gives goes

TEST(MaptilesLimits, ARunAgainFromAChangedArchiveGivesTheFolderAFirstRunGives)
{
    TempDir dir("maplimits");
    // Two exports alike but for where one tile lies, and a tile garbled in place: the
    // same size and the same first 16 KB as the archive the folder was made from.
    std::vector<ArchiveTile> tiles = pyramid("png", 256, 0, 2);
    tiles.erase(std::remove_if(tiles.begin(), tiles.end(),
                               [](const ArchiveTile &t) { return t.z == 2 && t.x == 3 && t.y == 3; }),
                tiles.end());
    std::vector<ArchiveTile> moved = tiles;
    moved.back().x = moved.back().y = 3;
    MbtilesLayout bulk;
    bulk.indexlast = true;
    writembtiles(dir / "a.mbtiles", tiles, bulk);
    writembtiles(dir / "moved.mbtiles", moved, bulk);
    // Tiles that do not compress, so that the last lies well beyond the first 16 KB.
    std::vector<ArchiveTile> noise = pyramid("noise", 256, 0, 1);
    PmtilesLayout single;
    single.runs = false;
    writepmtiles(dir / "a.pmtiles", noise, single);
    std::string garbled = slurp(dir / "a.pmtiles");
    const ArchiveTile &last = *std::max_element(noise.begin(), noise.end(), [](const ArchiveTile &a, const ArchiveTile &b) {
        return zxytotileid(a.z, a.x, a.y) < zxytotileid(b.z, b.x, b.y);
    });
    const std::vector<unsigned char> &deep = last.data;
    size_t at = garbled.rfind(std::string(deep.begin(), deep.end()));
    ASSERT_NE(at, std::string::npos);
    for (size_t i = deep.size() / 2; i < deep.size() / 2 + 16; i++)
        garbled[at + i] = (char)0xFF;
    ASSERT_TRUE(spill(dir / "garbled.pmtiles", garbled));
    const struct {
        std::string before, after, removed, err;
    } cases[] = {
        {"a.mbtiles", "moved.mbtiles", "1 files removed", ""},
        {"a.pmtiles", "garbled.pmtiles", "1 files removed",
         "karvo-maptiles: tile 1/" + std::to_string(last.x) + "/" + std::to_string(last.y) + ": damaged PNG image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after);
        std::string was = slurp(dir / c.before), now = slurp(dir / c.after);
        ASSERT_EQ(was.size(), now.size());
        ASSERT_TRUE(was.compare(0, 16384, now, 0, 16384) == 0) << "the first 16 KB differ";
        ASSERT_FALSE(was == now);
        std::string archive = dir / ("archive-" + c.before);
        ASSERT_TRUE(spill(archive, was));
        mkdir((dir / "again").c_str(), 0755);
        mkdir((dir / "first").c_str(), 0755);
        ASSERT_EQ(maptiles({archive, dir / "again/map"}).status, 0);
        ASSERT_TRUE(spill(archive, now));
        Result again = maptiles({archive, dir / "again/map"});
        Result first = maptiles({archive, dir / "first/map"});
        ASSERT_EQ(again.status, 0) << again.err;
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(again.err, first.err);
        EXPECT_EQ(again.err.compare(0, c.err.size(), c.err), 0) << again.err;
        std::vector<std::string> lines = splitlines(again.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.removed + ": the archive no longer gives their tiles, or gives them damaged");
        EXPECT_TRUE(mapfiles(dir / "again/map") == mapfiles(dir / "first/map"));
        // The record left is sound: a third run finds every file as it should be.
        Result third = maptiles({archive, dir / "again/map"});
        ASSERT_EQ(third.status, 0) << third.err;
        std::vector<std::string> thirdlines = splitlines(third.out);
        EXPECT_NE(thirdlines[0].find(": 0 files written, " + std::to_string(folderbytes(dir / "first/map").size()) +
                                     " unchanged"),
                  std::string::npos)
            << third.out;
        EXPECT_EQ(thirdlines[1].find("removed"), std::string::npos) << third.out;
        run({"/bin/rm", "-rf", dir / "again", dir / "first"});
    }
}

// The folder's own files: read only as regular files of the size they can have

TEST(MaptilesLimits, TheRecordAndTheNoteAreReadOnlyAsRegularFilesOfTheirSize)
{
    TempDir dir("maplimits");
    writepmtiles(dir / "a.pmtiles", pyramid("png", 256, 0, 1));
    std::string made = dir / "made";
    ASSERT_EQ(maptiles({dir / "a.pmtiles", made}).status, 0);
    // A FIFO there would hold the run for ever, a link to /dev/zero or a sparse file of
    // 3 GB would take all memory.
    const struct {
        std::string file, kind, what;
    } cases[] = {
        {"karvo-maptiles.tiles", "fifo", "no regular file"},
        {"karvo-maptiles.tiles", "zero", "a symbolic link"},
        {"karvo-maptiles.tiles", "sparse", "3221225472 bytes, larger than it can be (" +
                                               std::to_string(16 + (5 + 90000) * 32 + 8) + " at most)"},
        {"karvo-maptiles.txt", "fifo", "no regular file"},
        {"karvo-maptiles.txt", "zero", "a symbolic link"},
        {"karvo-maptiles.txt", "sparse", "3221225472 bytes, larger than it can be (" +
                                             std::to_string((1 << 20) + 4 * 4) + " at most)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + c.kind);
        std::string map = dir / "map", file = map + "/" + c.file;
        run({"/bin/rm", "-rf", map});
        ASSERT_EQ(run({"/bin/cp", "-a", made, map}).status, 0);
        unlink(file.c_str());
        if (c.kind == "fifo")
            ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        else if (c.kind == "zero")
            ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0);
        else
            ASSERT_TRUE(spill(file, "x") && truncate(file.c_str(), 3ll << 30) == 0);
        std::string ignored = "karvo-maptiles: " + file + ": " + c.what + ", ignored\n";
        Result r = run({"/usr/bin/timeout", "20", programpath("karvo-maptiles"), dir / "a.pmtiles", map});
        if (c.file == "karvo-maptiles.tiles") {
            // As without a record: every tile made again and found as it is on the card.
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.substr(0, ignored.size()), ignored);
            EXPECT_EQ(splitlines(r.out)[0],
                      "5 tiles from " + dir / "a.pmtiles" + ": 0 files written, 5 unchanged, 0 tiles skipped");
        } else {
            // As without a note: a folder holding a map of no known archive.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, ignored + "karvo-maptiles: " + map +
                                 " already holds a map that was not made from this archive; --force replaces it\n");
            Result forced = maptiles({dir / "a.pmtiles", map, "--force"});
            EXPECT_EQ(forced.status, 0) << forced.err;
        }
        struct stat st;
        if (r.status == 0 || c.file == "karvo-maptiles.txt") {
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size < 4096) << "written anew";
        }
    }
}

TEST(MaptilesLimits, TheRecordIsReadUpToTheSizeTheArchivesTilesGiveIt)
{
    TempDir dir("maplimits");
    // The archive's tiles and a viewer's table of entries more, and never more than 16 M.
    const struct {
        uint64_t tiles, entries;
    } limits[] = {{0, 90000}, {5, 90005}, {1u << 20, (1u << 20) + 90000}, {UINT64_MAX, 16u << 20}};
    for (const auto &l : limits)
        EXPECT_EQ(recordlimit(l.tiles), 16 + l.entries * 32 + 8) << l.tiles;
    loadrecord("", 7, 0);
    const uint64_t entries = 90001;
    for (uint64_t id = 0; id < entries; id++)
        keeprecord(TileRecord{id, id, id, 1, 0});
    ASSERT_EQ(saverecord(dir.path, 7), 0);
    // The record of 90 001 tiles fits an archive of one tile, not one of none.
    const struct {
        uint64_t tiles;
        bool read;
    } cases[] = {{1, true}, {entries, true}, {0, false}};
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        loadrecord(dir.path, 7, c.tiles);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(findrecord(entries - 1) != nullptr, c.read) << c.tiles;
        EXPECT_EQ(err, c.read ? "" : "karvo-maptiles: " + dir / "karvo-maptiles.tiles" + ": " +
                                         std::to_string(recordlimit(1)) + " bytes, larger than it can be (" +
                                         std::to_string(recordlimit(0)) + " at most), ignored\n");
    }
}

// A full card: the folder keeps its mark, and a run on a larger card finishes it

TEST(MaptilesLimits, AFullCardLeavesTheFolderMarkedAndARunAgainFinishesIt)
{
    TempDir dir("maplimits");
    std::string card = dir / "card";
    mkdir(card.c_str(), 0755);
    if (!succeeds({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k none \"$0\"", card}))
        GTEST_SKIP() << "no private mount namespace with tmpfs here (unshare -m, mount -t tmpfs refused)";
    // JPEG noise: small in the archive, three times larger as PNG, so the card fills while
    // tiles are written although the archive's own size fits.
    std::vector<ArchiveTile> tiles;
    for (uint32_t x = 0; x < 4; x++)
        for (uint32_t y = 0; y < 4; y++) {
            gdImagePtr im = gdImageCreateTrueColor(256, 256);
            uint32_t seed = x * 7919 + y * 104729 + 1;
            for (int py = 0; py < 256; py++)
                for (int px = 0; px < 256; px++) {
                    seed = seed * 1103515245u + 12345u;
                    im->tpixels[py][px] = (int)(seed >> 8) & 0xFFFFFF;
                }
            int size;
            unsigned char *jpeg = (unsigned char *)gdImageJpegPtr(im, &size, 30);
            tiles.push_back({2, x, y, std::vector<unsigned char>(jpeg, jpeg + size)});
            gdFree(jpeg);
            gdImageDestroy(im);
        }
    writepmtiles(dir / "noise.pmtiles", tiles);
    std::string script =
        "mount -t tmpfs -o size=$2 none \"$0\" || exit 9; \"$1\" \"$3\" \"$0/map\" >/dev/null; echo first=$?; "
        "test -e \"$0/map/INCOMPLETE.txt\" && echo marked; ls \"$0/map\" | grep -c config-; "
        "mount -o remount,size=64m \"$0\" && \"$1\" \"$3\" \"$0/map\" >/dev/null; echo second=$?; "
        "test -e \"$0/map/INCOMPLETE.txt\" || echo finished; ls \"$0/map\" | grep config-";
    // The archive's size fits a card of this size with the margin, its PNG files do not.
    Result r = run({"/usr/bin/unshare", "-m", "sh", "-c", script, card, programpath("karvo-maptiles"), "2m",
                    dir / "noise.pmtiles"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "first=1\nmarked\n0\nsecond=0\nfinished\nconfig-2.txt\n") << r.err;
    EXPECT_NE(r.err.find("No space left on device (" + card + "/map is incomplete)"), std::string::npos) << r.err;

    // A card that cannot even hold the archive's bytes is refused before anything is written.
    Result small = run({"/usr/bin/unshare", "-m", "sh", "-c", script, card, programpath("karvo-maptiles"), "256k",
                        dir / "noise.pmtiles"});
    EXPECT_NE(small.err.find(card + "/map: the map needs at least "), std::string::npos) << small.err;
    EXPECT_EQ(splitlines(small.out)[0], "first=1");
}
