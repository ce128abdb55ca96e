// The fast tile decoder: the chunks checked, all image data inflated in one call, the rows
// unfiltered in place and converted into the tile (plain RGB rows straight into it).
#include "tile/pngbytes.h"

#include "tile/adler.h"
#include "tile/decoded.h"
#include "tile/rgbrows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

// Larger sources go to the library, as with the row decoder.
static const uint32_t sizelimit = 4096;
// libpng reports any chunk longer than this (its user chunk limit); image data may be
// longer there, but not in a tile.
static const uint32_t chunklimit = 8000000;

enum { GREY = 0, RGB = 2, PALETTE = 3, RGBA = 6 };

// What the chunks say about the image.
struct Chunks {
    uint32_t width, height;
    int type;
    int channels;
    int colours[gdMaxColors]; // the palette as tile pixels, unused entries black
    int entries;
    bool keyed;               // RGB with a transparent colour
    int key;
    bool transparency;        // a tRNS chunk was read
    size_t firstdata;         // offset of the first image data chunk
    size_t datachunks, datasize;
};

static uint32_t big32(const unsigned char *p);
static bool readheader(const unsigned char *bytes, size_t size, Chunks *c);
static bool readchunks(const unsigned char *bytes, size_t size, Chunks *c);
static bool readchunk(const unsigned char *type, const unsigned char *data, uint32_t length, Chunks *c);
static bool readpalette(const unsigned char *data, uint32_t length, Chunks *c);
static bool readtransparency(const unsigned char *data, uint32_t length, Chunks *c);
static unsigned char *gatherdata(const unsigned char *bytes, const Chunks &c, unsigned char **owned);
static bool startinflate(BytesDecode *d);
static bool inflaterows(BytesDecode *d, uint32_t rows);
static bool unfilter(BytesDecode *d, uint32_t from, uint32_t to);
template <int bpp> static void unfilterrow(unsigned char *row, const unsigned char *prev, size_t n, int filter);
static bool direct(const Chunks &c, gdImagePtr dst);
static bool convert(BytesDecode *d, uint32_t from, uint32_t to);
static void convertrow(int *__restrict to, const unsigned char *__restrict from, int w, const Chunks &c);

// One decode from the bytes, the rows taken a few at a time.
struct BytesDecode {
    Chunks c;
    gdImagePtr dst;
    const unsigned char *z; // the zlib stream of the image data
    unsigned char *owned;   // the image data of several chunks as one block
    unsigned char *zeros;   // a row of zeros, then the rows
    unsigned char *raw;
    size_t stride, rawsize;
    uint32_t done;          // rows inflated, unfiltered and converted
    uint32_t adler;         // of the inflated rows so far
    z_stream stream;
    bool inflating;         // stream holds zlib's state
};

// The kinds the library path would decode without a word, read here from the bytes. Any
// chunk, order, value or stream the library would warn about, refuse or treat otherwise
// sends the file to the library path, which then decides and prints as always.
int decodebytes(gdImagePtr dst, const unsigned char *bytes, size_t size)
{
    BytesDecode *d = startbytes(dst, bytes, size);
    if (d == nullptr)
        return DECODED_BYLIBRARY;
    int kind = stepbytes(d, UINT32_MAX);
    stopbytes(d);
    return kind;
}

BytesDecode *startbytes(gdImagePtr dst, const unsigned char *bytes, size_t size)
{
    BytesDecode *d = (BytesDecode *)calloc(1, sizeof(BytesDecode));
    if (d == nullptr)
        return nullptr;
    Chunks &c = d->c;
    d->dst = dst;
    if (!readheader(bytes, size, &c) || !readchunks(bytes, size, &c)) {
        stopbytes(d);
        return nullptr;
    }
    d->z = c.datachunks == 1 ? bytes + c.firstdata + 8 : gatherdata(bytes, c, &d->owned);
    d->stride = (size_t)c.width * c.channels + 1;
    d->rawsize = d->stride * c.height;
    // One row of zeros in front stands for the row above the first, of bytes or of tile
    // pixels; the rows start aligned to a word for the Adler-32.
    size_t lead = (d->stride > 4 * (size_t)c.width ? d->stride + 3 : 4 * (size_t)c.width) & ~(size_t)3;
    d->zeros = d->z != nullptr ? (unsigned char *)malloc(lead + d->rawsize) : nullptr;
    if (d->zeros == nullptr) {
        stopbytes(d);
        return nullptr;
    }
    memset(d->zeros, 0, lead);
    d->raw = d->zeros + lead;
    d->adler = 1;
    if (!startinflate(d)) {
        stopbytes(d);
        return nullptr;
    }
    return d;
}

// All rows in one step are what the loader does: the image data inflated in one call, then
// checked, unfiltered and converted. In smaller steps the rows come out the same and every
// check is made on them.
int stepbytes(BytesDecode *d, uint32_t rows)
{
    uint32_t from = d->done, height = d->c.height;
    uint32_t to = rows >= height - from ? height : from + rows;
    if (!inflaterows(d, to - from) || !unfilter(d, from, to) || !convert(d, from, to))
        return DECODED_BYLIBRARY;
    d->done = to;
    if (to < height)
        return DECODED_MORE;
    // The library makes palette and grey sources palette images, the others true colour.
    return d->c.type == PALETTE || d->c.type == GREY ? DECODED_PALETTE : DECODED_TRUECOLOUR;
}

uint32_t rowsperstep(const BytesDecode *d, size_t bytes)
{
    size_t rows = bytes / d->stride;
    return rows > 0 ? (uint32_t)rows : 1;
}

void stopbytes(BytesDecode *d)
{
    if (d == nullptr)
        return;
    if (d->inflating)
        inflateEnd(&d->stream);
    free(d->zeros);
    free(d->owned);
    free(d);
}

static uint32_t big32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// The signature and the header chunk: 8 bits a sample, no interlacing, the standard
// compression and filters.
static bool readheader(const unsigned char *bytes, size_t size, Chunks *c)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 33 || memcmp(bytes, signature, 8) != 0 || big32(bytes + 8) != 13 ||
        memcmp(bytes + 12, "IHDR", 4) != 0 || libdeflate_crc32(0, bytes + 12, 17) != big32(bytes + 29))
        return false;
    const unsigned char *h = bytes + 16;
    c->width = big32(h);
    c->height = big32(h + 4);
    c->type = h[9];
    if (c->width == 0 || c->width > sizelimit || c->height == 0 || c->height > sizelimit || h[8] != 8 ||
        h[10] != 0 || h[11] != 0 || h[12] != 0)
        return false;
    switch (c->type) {
    case GREY: c->channels = 1; break;
    case RGB: c->channels = 3; break;
    case PALETTE: c->channels = 1; break;
    case RGBA: c->channels = 4; break;
    default: return false;
    }
    memset(c->colours, 0, sizeof c->colours);
    c->entries = 0;
    c->keyed = c->transparency = false;
    c->key = 0;
    c->datachunks = c->datasize = c->firstdata = 0;
    return true;
}

// The chunks after the header up to the end chunk: an optional palette, an optional
// transparency, one run of image data chunks, the end. Bytes after the end chunk are
// never read, by the library either. libdeflate's CRC-32 is zlib's, an eighth of its
// instructions on x86 and as many on the device.
static bool readchunks(const unsigned char *bytes, size_t size, Chunks *c)
{
    size_t at = 33;
    for (;;) {
        if (size - at < 12)
            return false;
        uint32_t length = big32(bytes + at);
        const unsigned char *type = bytes + at + 4;
        if (length > chunklimit || length > size - at - 12 ||
            libdeflate_crc32(0, type, (size_t)length + 4) != big32(type + 4 + length))
            return false;
        if (memcmp(type, "IEND", 4) == 0)
            return length == 0 && c->datachunks > 0;
        bool data = memcmp(type, "IDAT", 4) == 0;
        // Image data chunks follow one another; only the end comes after them.
        if (c->datachunks > 0 && !data)
            return false;
        if (data) {
            if (c->type == PALETTE && c->entries == 0)
                return false;
            if (c->datachunks++ == 0)
                c->firstdata = at;
            c->datasize += length;
        } else if (!readchunk(type, type + 4, length, c)) {
            return false;
        }
        at += (size_t)length + 12;
    }
}

static bool readchunk(const unsigned char *type, const unsigned char *data, uint32_t length, Chunks *c)
{
    if (memcmp(type, "PLTE", 4) == 0)
        return readpalette(data, length, c);
    if (memcmp(type, "tRNS", 4) == 0)
        return readtransparency(data, length, c);
    return false;
}

// A palette only where the image is made of one, once, before any transparency.
static bool readpalette(const unsigned char *data, uint32_t length, Chunks *c)
{
    if (c->type != PALETTE || c->entries > 0 || c->transparency || length == 0 || length % 3 != 0 ||
        length > 3 * gdMaxColors)
        return false;
    c->entries = (int)length / 3;
    for (int i = 0; i < c->entries; i++)
        c->colours[i] = gdTrueColor(data[3 * i], data[3 * i + 1], data[3 * i + 2]);
    return true;
}

// Transparency as the library takes it without a word. The tile conversion ignores a
// palette's or a grey image's; an RGB image's colour key is left out of the tile.
static bool readtransparency(const unsigned char *data, uint32_t length, Chunks *c)
{
    if (c->transparency)
        return false;
    c->transparency = true;
    switch (c->type) {
    case GREY:
        return length == 2 && data[0] == 0;
    case RGB:
        if (length != 6 || data[0] != 0 || data[2] != 0 || data[4] != 0)
            return false;
        c->keyed = true;
        c->key = gdTrueColor(data[1], data[3], data[5]);
        return true;
    case PALETTE:
        return c->entries > 0 && length > 0 && length <= (uint32_t)c->entries;
    default:
        return false;
    }
}

// The image data of several chunks as one block.
static unsigned char *gatherdata(const unsigned char *bytes, const Chunks &c, unsigned char **owned)
{
    *owned = (unsigned char *)malloc(c.datasize > 0 ? c.datasize : 1);
    if (*owned == nullptr)
        return nullptr;
    size_t at = c.firstdata, filled = 0;
    for (size_t i = 0; i < c.datachunks; i++) {
        uint32_t length = big32(bytes + at);
        memcpy(*owned + filled, bytes + at + 8, length);
        filled += length;
        at += (size_t)length + 12;
    }
    return *owned;
}

// The zlib stream must end exactly with the image data and give exactly the rows. libpng
// inflates row by row with the window the stream's header names, so a smaller window than
// deflate's largest is taken only where it holds the whole image. zlib itself inflates: its
// verdict on the stream is the library's (libdeflate, faster on x86, accepts a few codes
// that zlib refuses, and on the device it is slower than zlib). The header is checked here
// as zlib checks it, and zlib inflates the raw stream after it, leaving the Adler-32 at the
// end to adlerextend, which costs the device fewer instructions; a stream with the header
// and the raw stream behind it read alike.
static bool startinflate(BytesDecode *d)
{
    const unsigned char *z = d->z;
    size_t size = d->c.datasize;
    if (size < 6)
        return false;
    int window = z[0] >> 4;
    if ((z[0] & 0x0F) != 8 || window > 7 || ((z[0] << 8) | z[1]) % 31 != 0 || (z[1] & 0x20) != 0)
        return false;
    if (window < 7 && ((size_t)1 << (window + 8)) < d->rawsize)
        return false;
    if (inflateInit2(&d->stream, -MAX_WBITS) != Z_OK)
        return false;
    d->inflating = true;
    d->stream.next_in = (Bytef *)z + 2;
    d->stream.avail_in = (uInt)(size - 2);
    d->stream.next_out = d->raw;
    return true;
}

// The next rows out of the stream, summed before they are unfiltered in place. Before the
// last rows the output must fill them exactly with the stream going on; the last must end
// the stream right before its Adler-32, which must match. A stream that fails one of these
// in steps fails them in one call over all rows too.
static bool inflaterows(BytesDecode *d, uint32_t rows)
{
    z_stream &stream = d->stream;
    unsigned char *first = stream.next_out;
    size_t bytes = rows * d->stride;
    bool last = d->done + rows == d->c.height;
    stream.avail_out = (uInt)bytes;
    int result = inflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    if (stream.avail_out != 0)
        return false;
    d->adler = adlerextend(d->adler, first, bytes);
    if (!last)
        return result == Z_OK;
    return result == Z_STREAM_END && stream.avail_in == 4 && big32(d->z + d->c.datasize - 4) == d->adler;
}

// Every row's filter is one of the five; libpng refuses any other. Plain RGB rows that
// go whole into the tile are unfiltered straight into it, reading the row above from it
// (zeros for the first); the rows below the tile are not needed then.
static bool unfilter(BytesDecode *d, uint32_t from, uint32_t to)
{
    const Chunks &c = d->c;
    gdImagePtr dst = d->dst;
    unsigned char *raw = d->raw;
    size_t stride = d->stride;
    for (uint32_t y = from; y < to; y++)
        if (raw[y * stride] > 4)
            return false;
    if (direct(c, dst)) {
        int h = (int)to < dst->sy ? (int)to : dst->sy;
        for (int y = (int)from; y < h; y++) {
            const unsigned char *row = raw + y * stride;
            const int *above = y > 0 ? dst->tpixels[y - 1] : (const int *)d->zeros;
            rgbrow(dst->tpixels[y], above, row + 1, (int)c.width, row[0]);
        }
        return true;
    }
    for (uint32_t y = from; y < to; y++) {
        unsigned char *row = raw + y * stride;
        switch (c.channels) {
        case 1: unfilterrow<1>(row + 1, row + 1 - stride, stride - 1, row[0]); break;
        case 3: unfilterrow<3>(row + 1, row + 1 - stride, stride - 1, row[0]); break;
        default: unfilterrow<4>(row + 1, row + 1 - stride, stride - 1, row[0]); break;
        }
    }
    return true;
}

// Whether unfiltering writes the tile's pixels itself.
static bool direct(const Chunks &c, gdImagePtr dst)
{
    return c.type == RGB && !c.keyed && (int)c.width <= dst->sx;
}

// One byte of each filter from its left (a), upper (b) and upper-left (c) neighbours.
static inline int unsub(unsigned char *x, int a) { return *x = (unsigned char)(*x + a); }
static inline int unaverage(unsigned char *x, int a, int b) { return *x = (unsigned char)(*x + ((a + b) >> 1)); }
static inline int unpaeth(unsigned char *x, int a, int b, int c) { return *x = (unsigned char)(*x + paeth(a, b, c)); }

// The row above the first is all zeros, and the pixel left of the first counts as zeros
// too, so no pixel needs a case of its own. The left and upper-left pixels stay in
// registers, one variable a channel.
template <int bpp> static void unfilterrow(unsigned char *row, const unsigned char *prev, size_t n, int filter)
{
    int a0 = 0, a1 = 0, a2 = 0, a3 = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    switch (filter) {
    case 1:
        for (size_t i = 0; i < n; i += bpp) {
            a0 = unsub(row + i, a0);
            if (bpp > 1) {
                a1 = unsub(row + i + 1, a1);
                a2 = unsub(row + i + 2, a2);
            }
            if (bpp > 3)
                a3 = unsub(row + i + 3, a3);
        }
        break;
    case 2:
        for (size_t i = 0; i < n; i++)
            row[i] = (unsigned char)(row[i] + prev[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; i += bpp) {
            a0 = unaverage(row + i, a0, prev[i]);
            if (bpp > 1) {
                a1 = unaverage(row + i + 1, a1, prev[i + 1]);
                a2 = unaverage(row + i + 2, a2, prev[i + 2]);
            }
            if (bpp > 3)
                a3 = unaverage(row + i + 3, a3, prev[i + 3]);
        }
        break;
    case 4:
        for (size_t i = 0; i < n; i += bpp) {
            int b0 = prev[i];
            a0 = unpaeth(row + i, a0, b0, c0);
            c0 = b0;
            if (bpp > 1) {
                int b1 = prev[i + 1], b2 = prev[i + 2];
                a1 = unpaeth(row + i + 1, a1, b1, c1);
                a2 = unpaeth(row + i + 2, a2, b2, c2);
                c1 = b1;
                c2 = b2;
            }
            if (bpp > 3) {
                int b3 = prev[i + 3];
                a3 = unpaeth(row + i + 3, a3, b3, c3);
                c3 = b3;
            }
        }
        break;
    }
}

// The pixels the tile takes, cut to the tile. libpng warns about a palette index beyond the
// palette, so such a file goes to the library path before a row is written.
static bool convert(BytesDecode *d, uint32_t from, uint32_t to)
{
    const Chunks &c = d->c;
    gdImagePtr dst = d->dst;
    size_t stride = d->stride;
    int w = (int)c.width < dst->sx ? (int)c.width : dst->sx;
    int h = (int)to < dst->sy ? (int)to : dst->sy;
    if (c.type == PALETTE && c.entries < gdMaxColors) {
        const unsigned char *p = d->raw + from * stride + 1;
        for (uint32_t y = from; y < to; y++, p += stride)
            for (uint32_t x = 0; x < c.width; x++)
                if (p[x] >= c.entries)
                    return false;
    }
    if (direct(c, dst))
        return true;
    for (int y = (int)from; y < h; y++)
        convertrow(dst->tpixels[y], d->raw + (size_t)y * stride + 1, w, c);
    return true;
}

// As the library's pixels land on a fresh tile: palette and grey through their colours, an
// RGB pixel as it is but the colour key, an RGBA pixel with the library's 7-bit alpha
// blended over the tile.
static void convertrow(int *__restrict to, const unsigned char *__restrict from, int w, const Chunks &c)
{
    switch (c.type) {
    case GREY:
        for (int x = 0; x < w; x++)
            to[x] = gdTrueColor(from[x], from[x], from[x]);
        break;
    case PALETTE:
        for (int x = 0; x < w; x++)
            to[x] = c.colours[from[x]];
        break;
    case RGB:
        if (!c.keyed) {
            for (int x = 0; x < w; x++, from += 3)
                to[x] = gdTrueColor(from[0], from[1], from[2]);
            break;
        }
        for (int x = 0; x < w; x++, from += 3) {
            int pixel = gdTrueColor(from[0], from[1], from[2]);
            if (pixel != c.key)
                to[x] = pixel;
        }
        break;
    default:
        for (int x = 0; x < w; x++, from += 4) {
            int alpha = gdAlphaMax - (from[3] >> 1);
            int pixel = gdTrueColorAlpha(from[0], from[1], from[2], alpha);
            to[x] = alpha == gdAlphaOpaque ? pixel : gdAlphaBlend(to[x], pixel);
        }
        break;
    }
}
