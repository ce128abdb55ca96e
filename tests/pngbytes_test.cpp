// The fast decoder against the libpng paths it stands in front of: for every kind of file,
// whole or damaged, the tile and every line on standard output and error must be those of
// the viewer without it; and the kinds it is meant for must really be decoded by it.
#include "config/settings.h"
#include "tile/pngbytes.h"
#include "map/tilecache.h"
#include "tile/tiledecode.h"
#include "files.h"
#include "makepng.h"
#include "scratch.h"
#include "tilegrid.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const char tilefile[] = "./10/100/200.png";

uint32_t big32(const std::string &s, size_t at)
{
    return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
           (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

std::string be32(uint32_t v) { return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

std::string chunk(const std::string &type, const std::string &data)
{
    std::string body = type + data;
    uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
    return be32((uint32_t)data.size()) + body + be32(crc);
}

// Where the first chunk of a type starts, npos when there is none.
size_t findchunk(const std::string &png, const char *type)
{
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + big32(png, at))
        if (png.compare(at + 4, 4, type) == 0)
            return at;
    return std::string::npos;
}

// The file with the chunk made of type and data put in before the first chunk of before.
std::string insertchunk(const std::string &png, const char *before, const std::string &type, const std::string &data)
{
    size_t at = findchunk(png, before);
    return png.substr(0, at) + chunk(type, data) + png.substr(at);
}

// The image data of the file as one zlib stream put back as one chunk, its CRC right.
std::string withdata(const std::string &png, const std::string &z)
{
    size_t first = findchunk(png, "IDAT"), end = findchunk(png, "IEND");
    return png.substr(0, first) + chunk("IDAT", z) + png.substr(end);
}

std::string imagedata(const std::string &png)
{
    std::string z;
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + big32(png, at))
        if (png.compare(at + 4, 4, "IDAT") == 0)
            z += png.substr(at + 8, big32(png, at));
    return z;
}

std::string inflated(const std::string &z)
{
    std::vector<unsigned char> out(1 << 20);
    uLongf n = out.size();
    if (uncompress(out.data(), &n, (const Bytef *)z.data(), (uLong)z.size()) != Z_OK)
        return "";
    return std::string((const char *)out.data(), n);
}

// A zlib stream of fixed codes: the raw bytes as literals but three bytes 40000 bytes in,
// which are a match of the fixed distance code distancecode (29 to 31) with no extra bits,
// 24577 bytes back (libdeflate reads codes 30 and 31 like 29); then the end code and the
// Adler-32 of what that gives.
std::string fixedstream(std::string raw, int distancecode)
{
    const size_t at = 40000, distance = 24577;
    if (raw.size() < at + 3)
        return "";
    std::vector<int> bits;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            bits.push_back((v >> i) & 1);
    };
    auto code = [&](uint32_t c, int n) {
        for (int i = n - 1; i >= 0; i--)
            bits.push_back((c >> i) & 1);
    };
    auto literal = [&](int s) {
        if (s < 144)
            code(0x30 + s, 8);
        else if (s < 256)
            code(0x190 + s - 144, 9);
        else if (s < 280)
            code(s - 256, 7);
        else
            code(0xC0 + s - 280, 8);
    };
    put(1, 1);
    put(1, 2);
    for (size_t i = 0; i < raw.size(); i++) {
        if (i == at) {
            literal(257);
            code((uint32_t)distancecode, 5);
            put(0, 13);
            raw.replace(at, 3, raw.substr(at - distance, 3));
            i += 2;
            continue;
        }
        literal((unsigned char)raw[i]);
    }
    literal(256);
    while (bits.size() % 8)
        bits.push_back(0);
    std::string z = "\x78\x01";
    for (size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int j = 0; j < 8; j++)
            byte |= bits[i + j] << j;
        z += (char)byte;
    }
    return z + be32((uint32_t)adler32(1, (const Bytef *)raw.data(), (uInt)raw.size()));
}

std::string zcompress(const std::string &raw, int level = 6, int window = 15)
{
    z_stream z = {};
    deflateInit2(&z, level, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, (uLong)raw.size()) + 16, '\0');
    z.next_in = (Bytef *)raw.data();
    z.avail_in = (uInt)raw.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string flipped(std::string s, size_t at)
{
    s[at] = (char)(s[at] ^ 0x20);
    return s;
}

// The file with the last byte of the first chunk of type (its CRC) changed.
std::string badcrc(const std::string &png, const char *type)
{
    size_t at = findchunk(png, type);
    return flipped(png, at + 11 + big32(png, at));
}

void writetile(const std::string &bytes)
{
    fs::create_directories("10/100");
    FILE *f = fopen(tilefile, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// What the viewer shows and prints for the tile file with debug on, one way or the other.
struct Load {
    std::string out, err;
    std::vector<int> pixels;
};

Load loadtile(bool fast)
{
    Load l;
    decodebytesfirst = fast;
    debug = 1;
    CaptureStdout();
    CaptureStderr();
    loadpng(&tile[1], 1);
    l.out = GetCapturedStdout();
    l.err = GetCapturedStderr();
    debug = 0;
    decodebytesfirst = true;
    for (int y = 0; tile[1] != nullptr && y < tile[1]->sy; y++)
        l.pixels.insert(l.pixels.end(), tile[1]->tpixels[y], tile[1]->tpixels[y] + tile[1]->sx);
    freetiles();
    return l;
}

// Whether the fast decoder takes the file itself.
bool takenfast(const std::string &bytes)
{
    gdImagePtr im = gdImageCreateTrueColor(xtilesize, ytilesize);
    int kind = decodebytes(im, (const unsigned char *)bytes.data(), bytes.size());
    gdImageDestroy(im);
    return kind != DECODED_BYLIBRARY;
}

class FastDecode : public TileGridTest {
protected:
    void SetUp() override { opengrid("pngbytes"); }
    void TearDown() override
    {
        decodebytesfirst = true;
        closegrid();
    }

    // The file loaded both ways must show and print the same; returns whether the fast
    // decoder took it.
    bool samebothways(const std::string &bytes)
    {
        writetile(bytes);
        Load fast = loadtile(true), slow = loadtile(false);
        EXPECT_EQ(fast.out, slow.out);
        EXPECT_EQ(fast.err, slow.err);
        EXPECT_TRUE(fast.pixels == slow.pixels);
        return takenfast(bytes);
    }
};

TEST_F(FastDecode, EveryKindOfFileShowsAndPrintsAsWithoutIt)
{
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                           PNG_ALL_FILTERS};
    struct Kind {
        int type;
        std::vector<int> depths;
    } kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}}, {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
        {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},    {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    int fastones = 0;
    for (const Kind &k : kinds)
        for (int depth : k.depths)
            for (int interlaced = 0; interlaced < 2; interlaced++)
                for (int transparency = 0; transparency < 2; transparency++)
                    for (int filter : filters) {
                        bool alpha = k.type & PNG_COLOR_MASK_ALPHA;
                        if (transparency && alpha)
                            continue;
                        Made m = {k.type, depth, interlaced != 0, transparency != 0, filter};
                        SCOPED_TRACE(testing::Message() << "type " << k.type << ", depth " << depth
                                                        << (interlaced ? ", interlaced" : "")
                                                        << (transparency ? ", tRNS" : "") << ", filter " << filter);
                        std::string bytes = makepng(m);
                        ASSERT_FALSE(bytes.empty());
                        bool meant = depth == 8 && !interlaced && k.type != PNG_COLOR_TYPE_GRAY_ALPHA;
                        EXPECT_EQ(samebothways(bytes), meant);
                        fastones += meant;
                    }
    EXPECT_EQ(fastones, 4 * 2 * 6 - 6);
}

TEST_F(FastDecode, TilesLargerOrSmallerThanTheTileAreCutOrLeftAsWithoutIt)
{
    const int sizes[][2] = {{128, 128}, {100, 30}, {1, 1}, {64, 129}};
    for (auto s : sizes)
        for (int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_RGB_ALPHA}) {
            SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1] << ", type " << type);
            Made m = {type, 8, false, type == PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, s[0], s[1]};
            // The loader refuses a file beyond twice the tile size before any decoder runs.
            EXPECT_TRUE(samebothways(makepng(m)));
        }
}

// Damage to a real-looking file: each is either decoded the same by the fast decoder or left
// to the libpng paths, whose lines then stand as they are.
TEST_F(FastDecode, DamagedAndOddFilesGoToTheLibraryAndPrintAsBefore)
{
    xtilesize = ytilesize = 256;
    std::string rgb = makepng({PNG_COLOR_TYPE_RGB, 8, false, false, PNG_ALL_FILTERS, 256, 200});
    std::string palette = makepng({PNG_COLOR_TYPE_PALETTE, 8, false, true, PNG_ALL_FILTERS});
    std::string z = imagedata(rgb), raw = inflated(z);
    ASSERT_FALSE(raw.empty());
    std::string badadler = z;
    badadler.back() = (char)(badadler.back() ^ 1);
    std::string badfilter = raw;
    badfilter[0] = 5;
    std::string split = withdata(rgb, z.substr(0, 100));
    size_t cut = findchunk(split, "IEND");
    std::string outofrange = palette;
    outofrange[findchunk(palette, "IDAT") + 8 + 40] ^= 0x55;
    struct Case {
        const char *name;
        std::string bytes;
        bool fast;
    } cases[] = {
        {"as written", rgb, true},
        {"a text chunk with a bad CRC", badcrc(insertchunk(rgb, "IDAT", "tEXt", std::string("a\0b", 3)), "tEXt"), false},
        {"a good text chunk", insertchunk(rgb, "IDAT", "tEXt", std::string("Comment\0tile", 12)), false},
        {"gamma", insertchunk(rgb, "IDAT", "gAMA", be32(45455)), false},
        {"sRGB", insertchunk(rgb, "IDAT", "sRGB", std::string(1, '\0')), false},
        {"an unknown ancillary chunk", insertchunk(rgb, "IDAT", "prVt", "abc"), false},
        {"an unknown critical chunk", insertchunk(rgb, "IDAT", "CRIT", "abc"), false},
        {"a chunk between image data chunks", split.substr(0, cut) + chunk("prVt", "x") + chunk("IDAT", z.substr(100)) + split.substr(cut), false},
        {"image data over three chunks", split.substr(0, cut) + chunk("IDAT", "") + chunk("IDAT", z.substr(100)) + split.substr(cut), true},
        {"an empty image data chunk after the stream", split.substr(0, cut) + chunk("IDAT", z.substr(100)) + chunk("IDAT", "") + split.substr(cut), true},
        {"the header's CRC", badcrc(rgb, "IHDR"), false},
        {"the image data's CRC", badcrc(rgb, "IDAT"), false},
        {"the end chunk's CRC", badcrc(rgb, "IEND"), false},
        {"a damaged byte of image data, CRC right", withdata(rgb, flipped(z, z.size() / 2)), false},
        {"a wrong Adler-32", withdata(rgb, badadler), false},
        {"data after the stream", withdata(rgb, z + "xyz"), false},
        {"the stream cut short", withdata(rgb, z.substr(0, z.size() - 20)), false},
        {"too much image data", withdata(rgb, zcompress(raw + std::string(50, '\0'))), false},
        {"too little image data", withdata(rgb, zcompress(raw.substr(0, raw.size() - 50))), false},
        {"a bad filter byte", withdata(rgb, zcompress(badfilter)), false},
        {"stored blocks", withdata(rgb, zcompress(raw, 0)), true},
        {"a 512-byte window for more image data", withdata(rgb, zcompress(raw, 9, 9)), false},
        {"a 32 KB window", withdata(rgb, zcompress(raw, 9, 15)), true},
        {"bytes after the end chunk", rgb + "trailing", true},
        {"no end chunk", rgb.substr(0, rgb.size() - 12), false},
        {"a palette file as written", palette, true},
        {"a palette index beyond the palette", outofrange, false},
        {"a palette's CRC", badcrc(palette, "PLTE"), false},
        {"fixed codes", withdata(rgb, fixedstream(raw, 29)), true},
        {"distance code 30 of the fixed codes", withdata(rgb, fixedstream(raw, 30)), false},
        {"distance code 31 of the fixed codes", withdata(rgb, fixedstream(raw, 31)), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 8u);
        EXPECT_EQ(samebothways(c.bytes), c.fast);
    }
}

// Every tile of the shared trees, loaded both ways; the fast decoder takes all of the
// 8-bit ones.
TEST_F(FastDecode, TheSharedTreesShowTheSameTiles)
{
    std::string maps = std::string(KARVO_SOURCE_DIR) + "/../shared/maps";
    if (!fs::exists(maps + "/usgs-whitney") && !fs::exists(maps + "/osm-carto"))
        GTEST_SKIP() << "no shared tile trees at " << maps;
    xtilesize = ytilesize = 256;
    int files = 0, fast = 0;
    for (const char *tree : {"/usgs-whitney", "/osm-carto"}) {
        if (!fs::exists(maps + tree))
            continue;
        for (const auto &e : fs::recursive_directory_iterator(maps + tree)) {
            if (e.path().extension() != ".png")
                continue;
            SCOPED_TRACE(e.path().string());
            std::string bytes = slurp(e.path().string());
            fast += samebothways(bytes);
            files++;
            bool eightbit = bytes.size() > 24 && bytes[24] == 8;
            EXPECT_EQ(takenfast(bytes), eightbit);
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT(fast, 0);
    EXPECT_GT(files, 0);
}

} // namespace
