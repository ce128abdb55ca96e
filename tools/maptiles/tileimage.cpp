/*
 * Turns the bytes of one map tile into a gd image, and gd images into PNG data. decodetile lets
 * sniff read the kind and size from the header, refuses what is unknown or too large, and only
 * then hands the bytes to gd. Its result is true colour, which flattentile, cutpiece and encodepng
 * rely on because they work on tpixels directly. The only state kept between calls is each
 * thread's last gd message, which is filled once quietdecoder has run. Images returned by
 * decodetile and cutpiece belong to the caller, to be freed with gdImageDestroy.
 */
#include "tileimage.h"
#include "pngencode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

enum { KIND_NONE, KIND_PNG, KIND_JPEG, KIND_WEBP };

// One per thread, so that tiles decoded side by side do not mix up their messages.
static thread_local std::string lastmessage;

static void keepmessage(int priority, const char *format, va_list args);
static bool paletteof(gdImagePtr im, unsigned char *indexes, std::vector<unsigned char> *rgb);
static int sniff(const unsigned char *b, size_t n, int *w, int *h);
static int jpegsize(const unsigned char *b, size_t n, int *w, int *h);
static unsigned be16(const unsigned char *p);
static unsigned le24(const unsigned char *p);

void quietdecoder()
{
    gdSetErrorMethod(keepmessage);
}

gdImagePtr decodetile(const unsigned char *bytes, size_t n, std::string *why)
{
    static const char *const names[] = {"", "PNG", "JPEG", "WebP"};
    int w = 0, h = 0, kind = sniff(bytes, n, &w, &h);
    if (kind == KIND_NONE) {
        *why = "not a PNG, JPEG or WebP image";
        return nullptr;
    }
    // A zero side is refused here too, since sniff passes on whatever the header says.
    if (w < 1 || h < 1 || w > TILE_MAXSIDE || h > TILE_MAXSIDE) {
        *why = std::string(names[kind]) + " image of " + std::to_string(w) + "x" +
               std::to_string(h) + " pixels (at most " + std::to_string(TILE_MAXSIDE) + ")";
        return nullptr;
    }
    // A message left by an earlier tile on this thread would otherwise be given as the reason for
    // this one.
    lastmessage.clear();
    void *data = const_cast<unsigned char *>(bytes);
    int size = (int)n;
    // The last argument of the JPEG call makes gd carry on after libjpeg's recoverable warnings
    // instead of giving up the image.
    gdImagePtr im = kind == KIND_PNG    ? gdImageCreateFromPngPtr(size, data)
                    : kind == KIND_JPEG ? gdImageCreateFromJpegPtrEx(size, data, 1)
                                        : gdImageCreateFromWebpPtr(size, data);
    // A palette image has no tpixels, so one that cannot be converted is dropped and reported like
    // a failed decode.
    if (im && !gdImageTrueColor(im) && !gdImagePaletteToTrueColor(im)) {
        gdImageDestroy(im);
        im = nullptr;
    }
    if (!im) {
        *why = std::string("damaged ") + names[kind] + " image";
        if (!lastmessage.empty())
            *why += " (" + lastmessage + ")";
    }
    return im;
}

bool flattentile(gdImagePtr im, int background)
{
    // -1 when the image has no transparent colour; no true-colour pixel is negative, so nothing
    // matches it then.
    int key = im->transparent;
    bool seen = false;
    for (int y = 0; y < gdImageSY(im); y++)
        for (int x = 0; x < gdImageSX(im); x++) {
            int &c = im->tpixels[y][x];
            if (c == key)
                c = background;
            else if (gdTrueColorGetAlpha(c) != gdAlphaOpaque)
                c = gdAlphaBlend(background, c) & 0xFFFFFF;
            else
                continue;
            seen = true;
        }
    if (seen) {
        // Left in place, the old transparent colour would make encodepng mark opaque pixels that
        // happen to have it as clear.
        im->saveAlphaFlag = 0;
        im->transparent = -1;
    }
    return seen;
}

gdImagePtr cutpiece(gdImagePtr im, int size, int i, int j)
{
    gdImagePtr piece = gdImageCreateTrueColor(size, size);
    if (!piece)
        return nullptr;
    // The piece must lie wholly inside im, as nothing is checked here. With size 256, i 1 and j 2,
    // row r comes from row 512 + r, columns 256 to 511. Pixels are copied raw, but the piece keeps
    // gd's defaults: alpha not saved, no transparent colour.
    for (int r = 0; r < size; r++)
        memcpy(piece->tpixels[r], im->tpixels[j * size + r] + i * size, size * sizeof(int));
    return piece;
}

int encodepng(gdImagePtr im, bool palette, std::vector<unsigned char> *png)
{
    int w = gdImageSX(im), h = gdImageSY(im);
    std::unique_ptr<unsigned char[]> pixels;
    std::vector<unsigned char> colours;
    PngImage out = {w, h, PNG_PALETTE, nullptr, nullptr, 0, -1};
    try {
        // Four bytes a pixel is room for the widest layout, RGBA. If paletteof gives up halfway,
        // the indexes it wrote are overwritten below and out.palette stays null.
        pixels.reset(new unsigned char[(size_t)w * h * 4]);
        if (palette && paletteof(im, pixels.get(), &colours)) {
            out.palette = colours.data();
            out.colours = (int)colours.size() / 3;
        } else {
            // The colour type gd's own writer gives: alpha when the image keeps it (its 0
            // to 127 from opaque to clear becomes 255 to 0), else the transparent colour.
            out.colourtype = im->saveAlphaFlag ? PNG_RGBA : PNG_RGB;
            out.transparent = im->saveAlphaFlag || im->transparent < 0 ? -1 : im->transparent & 0xFFFFFF;
            size_t bpp = im->saveAlphaFlag ? 4 : 3;
            unsigned char *to = pixels.get();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++, to += bpp) {
                    int c = im->tpixels[y][x];
                    to[0] = (unsigned char)gdTrueColorGetRed(c);
                    to[1] = (unsigned char)gdTrueColorGetGreen(c);
                    to[2] = (unsigned char)gdTrueColorGetBlue(c);
                    if (bpp == 4) {
                        int a = gdTrueColorGetAlpha(c);
                        // Stretches 7 bits to 8 and turns them round: 0 gives 255, 64 gives 255 -
                        // (128 + 1) = 126, 127 gives 255 - (254 + 1) = 0.
                        to[3] = (unsigned char)(255 - ((a << 1) + (a >> 6)));
                    }
                }
        }
    } catch (const std::bad_alloc &) {
        return 1;
    }
    out.pixels = pixels.get();
    return pngencode(out, png);
}

// Exact colours only: a tile of more than 256 colours stays true colour rather than
// being quantised, so the card shows what the archive holds. The colours in the order
// first met, one index a pixel into indexes; false for more than 256 colours.
static bool paletteof(gdImagePtr im, unsigned char *indexes, std::vector<unsigned char> *rgb)
{
    unsigned char *to = indexes;
    // An open hash table: at most 256 of the 512 slots fill, so the probing below always meets a
    // free slot or the colour itself.
    int colours[512], slots[512], used = 0;
    memset(colours, 0xFF, sizeof colours); // no gd colour is -1
    for (int y = 0; y < gdImageSY(im); y++)
        for (int x = 0; x < gdImageSX(im); x++) {
            // Alpha is dropped, so pixels that differ only in alpha share one palette entry.
            int c = im->tpixels[y][x] & 0xFFFFFF;
            // The product wraps at 32 bits and its top 9 bits pick the slot, 0 to 511: colour 1
            // gives 316, colour 2 gives 120.
            unsigned slot = ((unsigned)c * 2654435761u) >> 23;
            while (colours[slot] != -1 && colours[slot] != c)
                slot = (slot + 1) & 511;
            if (colours[slot] == -1) {
                // Checked before adding, so the 257th colour ends the search and every index fits
                // a byte.
                if (used == 256)
                    return false;
                colours[slot] = c;
                slots[slot] = used++;
                rgb->insert(rgb->end(), {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c});
            }
            *to++ = (unsigned char)slots[slot];
        }
    return true;
}

static void keepmessage(int, const char *format, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof text, format, args);
    size_t n = strlen(text);
    // The text ends up in brackets inside decodetile's reason, so gd's trailing line feeds are cut
    // off.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
        text[--n] = '\0';
    lastmessage = text;
}

// The kind of image and its size from the first bytes, so that a tile claiming to be huge
// is refused before the library allocates it.
static int sniff(const unsigned char *b, size_t n, int *w, int *h)
{
    static const unsigned char pngmagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && memcmp(b, pngmagic, 8) == 0 && memcmp(b + 12, "IHDR", 4) == 0) {
        // Big-endian, so 00 00 01 00 is 256. The cap below keeps a huge value from turning
        // negative as an int, and it is still far above TILE_MAXSIDE.
        unsigned long uw = ((unsigned long)b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19];
        unsigned long uh = ((unsigned long)b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23];
        *w = uw > 1000000 ? 1000000 : (int)uw;
        *h = uh > 1000000 ? 1000000 : (int)uh;
        return KIND_PNG;
    }
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return jpegsize(b, n, w, h) == 0 ? KIND_JPEG : KIND_NONE;
    // 30 bytes cover the furthest byte read in the branches below, b[29].
    if (n >= 30 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) {
        if (memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A) {
            *w = (b[26] | (b[27] << 8)) & 0x3FFF;
            *h = (b[28] | (b[29] << 8)) & 0x3FFF;
        } else if (memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
            // Two 14-bit fields, each holding the side less one: FF C0 3F 00 gives 255 and 255, so
            // 256x256.
            unsigned bits = b[21] | (b[22] << 8) | (b[23] << 16) | ((unsigned)b[24] << 24);
            *w = (int)(bits & 0x3FFF) + 1;
            *h = (int)((bits >> 14) & 0x3FFF) + 1;
        } else if (memcmp(b + 12, "VP8X", 4) == 0) {
            *w = (int)le24(b + 24) + 1;
            *h = (int)le24(b + 27) + 1;
        } else {
            return KIND_NONE;
        }
        return KIND_WEBP;
    }
    return KIND_NONE;
}

// The frame header (SOF0 to SOF15 but DHT, JPG and DAC) holds height and width.
static int jpegsize(const unsigned char *b, size_t n, int *w, int *h)
{
    // Past the two bytes of the start marker; from here on, at stands on a segment's marker.
    size_t at = 2;
    while (at + 4 <= n) {
        if (b[at] != 0xFF)
            return 1;
        unsigned marker = b[at + 1];
        // Extra FF bytes may pad a marker, so step one byte and look again.
        if (marker == 0xFF) {
            at++;
            continue;
        }
        unsigned length = be16(b + at + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // The segment's width field ends at byte 9, beyond the 4 bytes the loop has checked.
            if (at + 9 > n)
                return 1;
            *h = (int)be16(b + at + 5);
            *w = (int)be16(b + at + 7);
            return 0;
        }
        // Compressed data follows DA, so a frame header can no longer come. A length counts its
        // own two bytes, so less than 2 is damage.
        if (marker == 0xDA || length < 2)
            return 1;
        // A segment at 2 with length 16 puts the next marker at 20; a length that runs past the
        // data ends the loop.
        at += 2 + length;
    }
    return 1;
}

static unsigned be16(const unsigned char *p)
{
    return (p[0] << 8) | p[1];
}

static unsigned le24(const unsigned char *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16);
}

bool tilepixels(const unsigned char *bytes, size_t n, int *w, int *h)
{
    // No size limit applies here, so the sides may exceed TILE_MAXSIDE. On false, w and h are left
    // as they were.
    return sniff(bytes, n, w, h) != KIND_NONE;
}
