// karvo-fuzz-seeds OUTDIR: writes the seed inputs of every fuzz target, OUTDIR/NAME/N, all
// made here from the device's own formats. A new target adds its row to the table below
// (a target without a row starts from an empty corpus).
#include <gd.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

typedef std::vector<std::string> Seeds;

static Seeds configseeds()
{
    const std::string device =
        "xtiles=4\nytiles=3\nxtilesize=256\nytilesize=256\nscrollstep=20\nscreenwidth=480\n"
        "screenheight=272\nxvpsize=0\nyvpsize=0\ncachemaxtiles=9\ndebug=0\ntoplefttile_x=536\n"
        "toplefttile_y=356\nzoomlevel=10\nxvpstart=0\nyvpstart=0\nshowsz=1\nscreenrecord=0\n"
        "killquelt=0\ncali_lat1=50.250000\ncali_long1=8.500000\ncali_lat2=49.900000\n"
        "cali_long2=9.200000\ncali_x1=0\ncali_y1=0\ncali_x2=1024\ncali_y2=768\nmapname=Taunus\n"
        "gpsfifo=/tmp/gps.fifo\n";
    return {
        device,
        "# a comment\nXTILES = 2\nYTiles=2\nxtilesize=-5\nytilesize=99999999999\nscreenwidth\n",
        "xtiles=300\nytiles=300\ncali_lat1=1,5\ncali_long1=1e400\ncali_x1=-2147483649\n",
        std::string(300, 'x') + "=1\nmapname=" + std::string(400, 'm') + "\n",
        "xtiles=1\r\nytiles=1\r\nxtilesize=1\r\nytilesize=1\r\nscreenwidth=1\r\nscreenheight=1\r\n",
        "",
    };
}

static Seeds nmeaseeds()
{
    const std::string fix = "$GPRMC,123519,A,4807.0380,N,01131.0000,E,022.4,084.4,230394,003.1,W*6A";
    std::string many = "$GPRMC";
    for (int i = 0; i < 40; i++)
        many += ",1";
    return {
        "12,A*1F\r\n" + fix + "\r\n$GPGGA,1",
        "xyz\n$GPRMC,123519,A,4807.0380,N,01131.0000,E\n",
        "x\n$GPRMC,123519,V,,,,,,,230394,,,N*6A\r\n\n",
        "x\n$GPRMC,081836,A,3352.1280,S,15112.5580,E,000.0,360.0,130998,011.3,E*62\r\n\n",
        "x\n$GPRMC,123519,A,4807.038,N,01131.000,E\n\n",
        "x\n" + many + "\n\n",
        "x\n$GNRMC,123519,A,4807.0380,N,01131.0000,E\n\n",
        "no line feed at all",
    };
}

static Seeds geoposseeds()
{
    return {"48.117300 11.516667", "48.5\t9.25 rest\n1 2\n", "48.5\n9.25\n", "-nan -nan",
            "1e308 -1e308", "harbour", "", "0x1p-1074 inf"};
}

static std::string records(const std::vector<std::vector<int16_t>> &events, size_t tail = 0)
{
    std::string s;
    for (const std::vector<int16_t> &e : events) {
        int16_t r[4] = {e[0], e[1], e[2], 0};
        s.append((const char *)r, sizeof r);
    }
    return s + std::string(tail, '\x01');
}

static Seeds touchseeds()
{
    return {records({{1, 10, 20}, {1, 11, 21}, {0, 11, 21}}), records({{0, 5, 5}, {0, 6, 6}, {1, 7, 7}}),
            records({{1, 470, 136}, {0, 470, 136}}, 5), records({{-1, -1, -32768}, {32767, 32767, 0}}),
            std::string(3, '\0')};
}

// PNG files of the kinds tiles are made of, and some the library alone decodes.
static std::string gdpng(gdImagePtr im)
{
    int size = 0;
    void *bytes = gdImagePngPtr(im, &size);
    std::string s((const char *)bytes, (size_t)size);
    gdFree(bytes);
    gdImageDestroy(im);
    return s;
}

static gdImagePtr palette(int w, int h, int colours, bool transparent)
{
    gdImagePtr im = gdImageCreate(w, h);
    for (int i = 0; i < colours; i++)
        gdImageColorAllocate(im, 40 * i % 256, 255 - 30 * i % 256, 90);
    if (transparent)
        gdImageColorTransparent(im, 1);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            gdImageSetPixel(im, x, y, (x / 4 + y / 3) % colours);
    return im;
}

static gdImagePtr truecolour(int w, int h, bool alpha)
{
    gdImagePtr im = gdImageCreateTrueColor(w, h);
    gdImageSaveAlpha(im, alpha ? 1 : 0);
    gdImageAlphaBlending(im, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            gdImageSetPixel(im, x, y, gdTrueColorAlpha(x * 4 % 256, y * 4 % 256, (x + y) % 256, alpha ? x % 128 : 0));
    return im;
}

static gdImagePtr interlaced(gdImagePtr im)
{
    gdImageInterlace(im, 1);
    return im;
}

static void appendbytes(png_structp png, png_bytep data, png_size_t n)
{
    ((std::string *)png_get_io_ptr(png))->append((const char *)data, n);
}

static void flushnothing(png_structp) {}

// A file written with libpng: grey or 16-bit kinds, with a text chunk.
static std::string rawpng(int w, int h, int type, int depth)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return out;
    }
    png_set_write_fn(png, &out, appendbytes, flushnothing);
    png_set_IHDR(png, info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_text text = {};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = (png_charp) "Comment";
    text.text = (png_charp) "tile";
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    std::vector<unsigned char> row(png_get_rowbytes(png, info));
    for (int y = 0; y < h; y++) {
        for (size_t i = 0; i < row.size(); i++)
            row[i] = (unsigned char)(i * 7 + y * 3);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

static Seeds tileseeds()
{
    return {
        gdpng(palette(64, 64, 16, false)),
        gdpng(palette(64, 64, 2, true)),
        gdpng(palette(100, 30, 200, false)),
        gdpng(truecolour(64, 64, false)),
        gdpng(truecolour(40, 80, true)),
        gdpng(interlaced(palette(64, 64, 4, false))),
        gdpng(interlaced(truecolour(64, 64, false))),
        rawpng(64, 64, PNG_COLOR_TYPE_GRAY, 8),
        rawpng(32, 32, PNG_COLOR_TYPE_GRAY, 2),
        rawpng(32, 32, PNG_COLOR_TYPE_RGB, 16),
        rawpng(32, 32, PNG_COLOR_TYPE_RGB, 8),
        std::string("\x89PNG\r\n\x1a\n", 8),
    };
}

static const struct {
    const char *target;
    std::function<Seeds()> seeds;
} table[] = {
    {"config_fuzz", configseeds}, {"nmea_fuzz", nmeaseeds},     {"geopos_fuzz", geoposseeds},
    {"touch_fuzz", touchseeds},   {"tile_fuzz", tileseeds},      {"tiledecode_fuzz", tileseeds},
};

static bool makedir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: karvo-fuzz-seeds OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    if (!makedir(out)) {
        fprintf(stderr, "karvo-fuzz-seeds: cannot make %s\n", out.c_str());
        return 1;
    }
    for (const auto &row : table) {
        std::string dir = out + "/" + row.target;
        Seeds seeds = row.seeds();
        if (!makedir(dir)) {
            fprintf(stderr, "karvo-fuzz-seeds: cannot make %s\n", dir.c_str());
            return 1;
        }
        for (size_t i = 0; i < seeds.size(); i++) {
            std::string path = dir + "/seed-" + std::to_string(i);
            FILE *f = fopen(path.c_str(), "wb");
            if (f == nullptr || fwrite(seeds[i].data(), 1, seeds[i].size(), f) != seeds[i].size()) {
                fprintf(stderr, "karvo-fuzz-seeds: cannot write %s\n", path.c_str());
                return 1;
            }
            fclose(f);
        }
    }
    return 0;
}
