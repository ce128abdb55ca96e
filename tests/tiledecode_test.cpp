// Tile files written byte by byte, as a damaged card or a forger would: headers that claim
// far more pixels than a tile holds, and chunks whose check sums are wrong. The loader must
// refuse the first before it allocates anything and print libpng's warnings of the second
// exactly as the library does, whichever decoder ran.
#include "config/settings.h"
#include "map/tilecache.h"
#include "files.h"
#include "scratch.h"
#include "tilegrid.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const int grey = 0x5A5A5A;
const char tilefile[] = "./10/100/200.png";

uint32_t crc32of(const std::string &bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string big32(uint32_t v)
{
    return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

std::string chunk(const std::string &type, const std::string &data, bool badcrc = false)
{
    uint32_t crc = crc32of(type + data) ^ (badcrc ? 1u : 0u);
    return big32((uint32_t)data.size()) + type + data + big32(crc);
}

// The zlib stream of raw bytes in stored blocks: no compression needed to be valid.
std::string zstored(const std::string &raw)
{
    std::string z = "\x78\x01";
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(raw.size() - at, 65535);
        bool last = at + n == raw.size();
        z += (char)(last ? 1 : 0);
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return z + big32((b << 16) | a);
}

enum Kind { TRUECOLOUR, PALETTE, INTERLACED, GREY16 };

// A PNG whose header claims width × height, with the image data of a real image of
// datawidth × dataheight behind it (the whole image when both agree), and bad tEXt
// chunks after the header.
std::string pngfile(Kind kind, uint32_t width, uint32_t height, int datawidth, int dataheight,
                    int badtexts = 0)
{
    int type = kind == PALETTE ? 3 : kind == GREY16 ? 0 : 2;
    int depth = kind == GREY16 ? 16 : 8;
    int bytes = kind == PALETTE ? 1 : kind == GREY16 ? 2 : 3;
    std::string ihdr = big32(width) + big32(height) + (char)depth + (char)type + '\0' + '\0' +
                       (char)(kind == INTERLACED ? 1 : 0);
    std::string s = "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr);
    for (int i = 0; i < badtexts; i++)
        s += chunk("tEXt", "Comment" + std::string(1, '\0') + "note " + std::to_string(i), true);
    if (kind == PALETTE)
        s += chunk("PLTE", std::string("\xC8\x0A\x0A\x0A\xC8\x0A\x0A\x0A\xC8", 9));
    // Rows of filter 0. Interlaced files are only forged here, so their data is never read.
    std::string raw;
    for (int y = 0; y < dataheight; y++) {
        raw += '\0';
        for (int x = 0; x < datawidth; x++)
            for (int k = 0; k < bytes; k++)
                raw += (char)(kind == PALETTE ? (x / 3 + y) % 3 : (x * 7 + y * 3 + k * 50) & 0xFF);
    }
    return s + chunk("IDAT", zstored(raw)) + chunk("IEND", "");
}

void writetilefile(const std::string &bytes)
{
    fs::create_directories("10/100");
    FILE *f = fopen(tilefile, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

long maxrsskb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

class ForgedTiles : public TileGridTest {
protected:
    void SetUp() override { opengrid("tiledecode"); }
    void TearDown() override { closegrid(); }

    // Loads tile 1 with debug on and returns standard output, then again without debug,
    // so that the tile holds no annotation.
    std::string load()
    {
        freetiles();
        debug = 1;
        CaptureStdout();
        loadpng(&tile[1], 1);
        debug = 0;
        std::string out = GetCapturedStdout();
        freetiles();
        loadpng(&tile[1], 1);
        return out;
    }
    bool isplaceholder()
    {
        if (tile[1] == nullptr)
            return false;
        for (int y = 0; y < tile[1]->sy; y++)
            for (int x = 0; x < tile[1]->sx; x++)
                if (tile[1]->tpixels[y][x] != grey)
                    return false;
        return true;
    }
};

TEST_F(ForgedTiles, AHeaderClaimingAHugeImageIsABrokenFileAndAllocatesNothing)
{
    const std::string broken = std::string("load ") + tilefile + "\nBroken png-file: " + tilefile + "\n ";
    struct Case {
        const char *name;
        Kind kind;
        uint32_t width, height;
    } cases[] = {
        {"true colour 20000 x 20000", TRUECOLOUR, 20000, 20000},
        {"palette 20000 x 20000", PALETTE, 20000, 20000},
        {"interlaced 20000 x 20000", INTERLACED, 20000, 20000},
        {"16-bit grey 20000 x 20000", GREY16, 20000, 20000},
        {"true colour one row of 2^31 - 1", TRUECOLOUR, 0x7FFFFFFF, 1},
        {"palette one column of 2^31 - 1", PALETTE, 1, 0x7FFFFFFF},
    };
    long before = maxrsskb();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writetilefile(pngfile(c.kind, c.width, c.height, 64, 64));
        EXPECT_EQ(load(), broken);
        EXPECT_TRUE(isplaceholder());
    }
    // One of them decoded by the library would have held 1.6 GB.
    EXPECT_LT(maxrsskb() - before, 64 * 1024);
}

TEST_F(ForgedTiles, TilesUpToTwiceTheTileSizeEachWayStillLoad)
{
    xtilesize = 64;
    ytilesize = 32;
    struct Case {
        Kind kind;
        int width, height;
        bool loads;
    } cases[] = {
        {TRUECOLOUR, 128, 64, true}, {PALETTE, 128, 64, true},   {GREY16, 128, 64, true},
        {TRUECOLOUR, 129, 64, false}, {PALETTE, 128, 65, false}, {GREY16, 129, 65, false},
        {TRUECOLOUR, 1, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << ": " << c.width << " x " << c.height);
        writetilefile(pngfile(c.kind, c.width, c.height, c.width, c.height));
        std::string out = load();
        EXPECT_EQ(out.find("Broken png-file") == std::string::npos, c.loads) << out;
        EXPECT_EQ(isplaceholder(), !c.loads);
    }
}

// The loader's standard error for tile 1, and the library's for the same file, decoded by
// the library itself.
std::pair<std::string, std::string> warningsofboth()
{
    CaptureStderr();
    loadpng(&tile[1], 1);
    std::string loader = GetCapturedStderr();
    CaptureStderr();
    gdImagePtr im = readpng(tilefile);
    std::string library = GetCapturedStderr();
    if (im)
        gdImageDestroy(im);
    return {loader, library};
}

TEST_F(ForgedTiles, LibpngWarningsAreThoseOfTheLibraryWhicheverDecoderRuns)
{
    std::string one = "libpng warning: tEXt: CRC error\n";
    std::string many;
    for (int i = 0; i < 300; i++)
        many += one;
    struct Case {
        const char *name;
        Kind kind;
        int badtexts;
        std::string warnings;
    } cases[] = {
        {"palette, decoded directly", PALETTE, 1, one},
        {"true colour, decoded directly", TRUECOLOUR, 1, one},
        {"16-bit grey, decoded by the library", GREY16, 1, one},
        {"no warning", PALETTE, 0, ""},
        {"more warnings than the direct decoder holds", TRUECOLOUR, 300, many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freetiles();
        writetilefile(pngfile(c.kind, 64, 64, 64, 64, c.badtexts));
        auto [loader, library] = warningsofboth();
        EXPECT_EQ(loader, c.warnings);
        EXPECT_EQ(library, c.warnings);
        EXPECT_FALSE(isplaceholder());
    }
}

} // namespace
