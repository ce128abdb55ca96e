// Tiles decoded while the viewer waits must change nothing but when the work is done. A
// tile file that is changed, replaced, removed or broken after it was decoded ahead, or
// while that decode is under way, must be loaded exactly as a load at that moment loads it:
// the same pixels and the same lines. Only an unchanged file gives the tile decoded ahead.
#include "config/settings.h"
#include "window/pngwrite.h"
#include "draw/zonegrid.h"
#include "map/lookahead.h"
#include "map/origin.h"
#include "map/tilecache.h"
#include "tile/pngbytes.h"
#include "tile/tiledecode.h"
#include "tile/predecode.h"
#include "files.h"
#include "makepng.h"
#include "tilegrid.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const int knr = 6; // column 1, row 1 of the 4 × 3 grid
const char path[] = "./10/101/201.png";

// A tile file of the configured size as the importer writes them (libpng, every filter),
// with bytes of its own for each seed.
void writetile(const std::string &to, int seed, bool palette = false, bool interlaced = false)
{
    if (fs::path(to).has_parent_path())
        fs::create_directories(fs::path(to).parent_path());
    Made m = {palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, 8, interlaced, false, PNG_ALL_FILTERS,
              xtilesize, ytilesize, seed};
    ASSERT_TRUE(writetext(to, makepng(m)));
}

struct Load {
    std::vector<int> pixels;
    std::string out, err;
    gdImagePtr image = nullptr;
};

// The tile the loader makes now for knr, with what it prints, debug on.
Load loadnow()
{
    Load l;
    CaptureStdout();
    CaptureStderr();
    loadpng(&tile[knr], knr);
    l.out = GetCapturedStdout();
    l.err = GetCapturedStderr();
    l.image = tile[knr];
    if (l.image != nullptr)
        for (int y = 0; y < l.image->sy; y++)
            l.pixels.insert(l.pixels.end(), l.image->tpixels[y], l.image->tpixels[y] + l.image->sx);
    return l;
}

void wantone()
{
    WantedTile w = {knr, {}};
    snprintf(w.path, sizeof w.path, "%s", path);
    wanttiles(&w, 1);
}

// Size and modification time as they were, the content not: only the change time tells.
void keepstamps(const std::function<void()> &change)
{
    struct stat s;
    ASSERT_EQ(stat(path, &s), 0);
    change();
    struct timespec times[2] = {s.st_atim, s.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

void flipbyte(long at)
{
    FILE *f = fopen(path, "r+b");
    ASSERT_NE(f, nullptr);
    fseek(f, at, SEEK_SET);
    int c = fgetc(f);
    fseek(f, at, SEEK_SET);
    fputc(c ^ 0x55, f);
    fclose(f);
}

struct Change {
    const char *name;
    std::function<void()> apply;
};

const Change changes[] = {
    {"Unchanged", [] {}},
    {"RewrittenWithOtherPixels", [] { writetile(path, 2); }},
    {"RewrittenAsAPaletteTile", [] { writetile(path, 3, true); }},
    {"RewrittenInterlacedForTheLibrary", [] { writetile(path, 4, false, true); }},
    {"AByteOfImageDataFlippedWithSizeAndTimeKept", [] { keepstamps([] { flipbyte(200); }); }},
    {"TheSameFileCopiedBackWithItsTime",
     [] {
         keepstamps([] {
             fs::copy_file(path, "copy.png");
             fs::remove(path);
             fs::rename("copy.png", path);
         });
     }},
    {"Removed", [] { fs::remove(path); }},
    {"ReplacedByAFolder",
     [] {
         fs::remove(path);
         fs::create_directory(path);
     }},
    {"CutInHalf", [] { fs::resize_file(path, fs::file_size(path) / 2); }},
    {"ReplacedByText", [] { ASSERT_TRUE(writetext(path, "not a picture\n")); }},
    {"ReplacedByAnotherTilesFile",
     [] {
         writetile("./other.png", 5);
         fs::rename("./other.png", path);
     }},
};

struct Moment {
    const char *name;
    bool finished; // the early decode ended before the change, else only its first slice ran
};

const Moment moments[] = {{"AfterTheEarlyDecode", true}, {"DuringTheEarlyDecode", false}};

void PrintTo(const Change &c, std::ostream *os) { *os << c.name; }
void PrintTo(const Moment &m, std::ostream *os) { *os << m.name; }

class Predecode : public TileGridTest, public testing::WithParamInterface<std::tuple<Change, Moment>> {
protected:
    void SetUp() override
    {
        opengrid("predecode");
        // Tiles of 256 pixels take several slices.
        xtilesize = ytilesize = 256;
    }
    void TearDown() override { closegrid(); }
};

TEST_P(Predecode, AChangedFileIsLoadedAsALoadAtThatMomentLoadsIt)
{
    const Change &change = std::get<0>(GetParam());
    const Moment &moment = std::get<1>(GetParam());
    debug = 1;
    writetile(path, 1);
    wantone();
    ASSERT_TRUE(predecodeslice());
    if (moment.finished) {
        while (predecodeslice())
            ;
        ASSERT_NE(predecodeheld(knr), nullptr) << "the tile was not decoded ahead";
    } else {
        ASSERT_EQ(predecodeheld(knr), nullptr) << "one slice decoded the whole tile";
    }
    gdImagePtr held = predecodeheld(knr);
    change.apply();
    while (predecodeslice())
        ;
    Load early = loadnow();
    EXPECT_EQ(predecodeheld(knr), nullptr) << "the store kept a tile the loader asked for";

    freetiles();
    Load now = loadnow();
    EXPECT_EQ(early.out, now.out);
    EXPECT_EQ(early.err, now.err);
    EXPECT_TRUE(early.pixels == now.pixels) << "the tile differs from one loaded now";
    if (std::string(change.name) == "Unchanged" && moment.finished) {
        EXPECT_EQ(early.image, held) << "the tile decoded ahead was not taken";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, Predecode, testing::Combine(testing::ValuesIn(changes), testing::ValuesIn(moments)),
                         [](const testing::TestParamInfo<std::tuple<Change, Moment>> &p) {
                             return std::string(std::get<0>(p.param).name) + std::get<1>(p.param).name;
                         });

// Decoding in steps gives what one call gives, for every kind the fast decoder takes and
// steps of one row up to more than the image.
TEST(BytesInSteps, EveryStepSizeGivesTheTileOfOneCall)
{
    const char *file = "steps.png";
    TempDir scratch("bytesteps", true);
    xtilesize = ytilesize = 48;
    for (int kind = 0; kind < 2; kind++) {
        writetile(file, 7, kind == 1);
        std::string bytes = slurp(file);
        const unsigned char *data = (const unsigned char *)bytes.data();
        gdImagePtr whole = gdImageCreateTrueColor(48, 48);
        int wholekind = decodebytes(whole, data, bytes.size());
        ASSERT_NE(wholekind, DECODED_BYLIBRARY);
        for (uint32_t rows : {1u, 2u, 5u, 47u, 48u, 100u}) {
            gdImagePtr stepped = gdImageCreateTrueColor(48, 48);
            BytesDecode *d = startbytes(stepped, data, bytes.size());
            ASSERT_NE(d, nullptr);
            int result, steps = 0;
            while ((result = stepbytes(d, rows)) == DECODED_MORE)
                steps++;
            stopbytes(d);
            EXPECT_EQ(result, wholekind) << rows;
            EXPECT_EQ(steps, (int)((48 + rows - 1) / rows) - 1) << rows;
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 48; x++)
                    ASSERT_EQ(gdImageGetTrueColorPixel(stepped, x, y), gdImageGetTrueColorPixel(whole, x, y))
                        << rows << " rows a step, at " << x << "," << y;
            gdImageDestroy(stepped);
        }
        gdImageDestroy(whole);
    }
}

class LookAhead : public TileGridTest {
protected:
    void SetUp() override
    {
        opengrid("lookahead");
        xtiles = 8;
        ytiles = 6;
        ScreenWidth = xvpsize = 128;
        ScreenHeight = yvpsize = 96;
        scrollstep = 64;
        cachemaxtiles = 400;
        for (int r = 0; r < ytiles; r++)
            for (int c = 0; c < xtiles; c++)
                writetile("./10/" + std::to_string(100 + c) + "/" + std::to_string(200 + r) + ".png", r * 8 + c);
        xvp = 64;
        yvp = 64;
    }
    void TearDown() override { closegrid(); }

    static void idle()
    {
        while (idleslice())
            ;
    }
    // The loading steps of a map pass (no screen is open to compose into or flush).
    static void loadpass()
    {
        clampviewport();
        evicttiles(counttiles());
        loadviewtiles();
    }
};

// While the map view waits, the tiles a scroll towards any edge would load are decoded, and
// the pass after that scroll takes them instead of decoding its files.
TEST_F(LookAhead, TheTilesAScrollBringsAreTakenFromTheStore)
{
    for (int zone : {zoneright, zonebottom, zoneleft, zonetop}) {
        freetiles();
        xvp = yvp = 64;
        loadpass();
        lookaround(zonecentre);
        idle();
        int x = xvp, y = yvp;
        scrollorigin(zone, &x, &y);
        clampedorigin(&x, &y);
        int knrs[64], n = viewtiles(x, y, knrs, 64), fresh = 0;
        std::vector<std::pair<int, gdImagePtr>> held;
        for (int i = 0; i < n; i++)
            if (tile[knrs[i]] == nullptr) {
                fresh++;
                held.push_back({knrs[i], predecodeheld(knrs[i])});
                EXPECT_NE(held.back().second, nullptr) << "zone " << zone << ": tile " << knrs[i] << " not decoded ahead";
            }
        EXPECT_GT(fresh, 0) << "zone " << zone << " brings no tile";
        scrollorigin(zone, &xvp, &yvp);
        loadpass();
        for (auto &[k, im] : held)
            EXPECT_EQ(tile[k], im) << "zone " << zone << ": tile " << k << " was decoded again";
    }
}

// The information screen's wait decodes the first pass's tiles; once they are done the
// wait has nothing left and sleeps.
TEST_F(LookAhead, TheInformationScreenDecodesTheFirstView)
{
    xvp = 5000; // beyond the map: the first pass clamps it
    yvp = -30;
    lookfirstview();
    idle();
    EXPECT_FALSE(idleslice());
    int x = xvp, y = yvp;
    clampedorigin(&x, &y);
    int knrs[64], n = viewtiles(x, y, knrs, 64);
    for (int i = 0; i < n; i++)
        EXPECT_NE(predecodeheld(knrs[i]), nullptr) << knrs[i];
}

} // namespace
