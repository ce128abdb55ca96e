// The direct tile decoder: libpng rows straight into the cached tile.
#include "tile/tiledecode.h"

#include "config/settings.h"
#include "tile/pngbytes.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <sys/stat.h>

// Sources larger than this either way are left to the library, which decides whether it
// can hold them at all.
static const png_uint_32 directlimit = 4096;
// A source may be this many times the configured tile size each way. Real tiles of the
// configured size and modestly larger ones load (cut to the tile); a header that claims
// more is refused like a broken file before anything is allocated for it, so that one
// forged file cannot make the library hold more than four tiles' worth of pixels.
static const long long sizebound = 2;
// libpng's warnings of a direct decode are held until it is known to succeed: a file
// that goes to the library after all gets them from the library, once. More than this
// sends the file to the library too.
enum { WARNINGS_SIZE = 4096 };

// The state of one direct decode, kept outside the function that may be left by a jump.
struct DirectDecode {
    gdImagePtr dst;
    unsigned char *spare; // a row that does not go straight into the tile
    int kind;
    char warnings[WARNINGS_SIZE];
    size_t warned;
};

// Whether the last direct decode printed warnings.
static bool warnedlast;

bool decodebytesfirst = true;

static int decodefile(gdImagePtr dst, FILE *f);
static png_uint_32 readbig32(const unsigned char *p);

static int decodeguarded(png_structp png, png_infop info, DirectDecode *d);
static int decoderows(png_structp png, png_infop info, DirectDecode *d);
static void pngfailed(png_structp png, png_const_charp message);
static void pngwarned(png_structp png, png_const_charp message);

// The common tile files go to the fast decoder first; what it leaves, and always the two
// kinds tiles are made of, an 8-bit (or smaller) palette and plain 8-bit RGB, both without
// interlacing, are decoded here with libpng row by row straight into the tile: the
// library would decode them into an image of their own first and then be copied, which
// costs a third of the load again. The pixels are those the library's decoding and the
// conversion give: a palette index through its colour (unused entries black), an RGB
// pixel as it is. Everything else, and any file that fails here, goes to the library
// from the start of the file, so its messages and its verdict stay the library's.
int decodeinto(gdImagePtr dst, FILE *f)
{
    warnedlast = false;
    if (!tilewithinbound(f))
        return DECODED_BROKEN;
    rewind(f);
    if (dst == nullptr)
        return DECODED_BYLIBRARY;
    int kind = decodebytesfirst ? decodefile(dst, f) : DECODED_BYLIBRARY;
    if (kind != DECODED_BYLIBRARY)
        return kind;
    rewind(f);
    unsigned char signature[8];
    if (fread(signature, 1, sizeof signature, f) == sizeof signature &&
        png_sig_cmp(signature, 0, sizeof signature) == 0) {
        DirectDecode d = {dst, nullptr, DECODED_BYLIBRARY, "", 0};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, pngfailed, pngwarned);
        png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
        if (info != nullptr) {
            png_init_io(png, f);
            png_set_sig_bytes(png, sizeof signature);
            kind = decodeguarded(png, info, &d);
            free(d.spare);
            // The same lines, in the same words, as libpng prints them for the library.
            if (kind != DECODED_BYLIBRARY) {
                fwrite(d.warnings, 1, d.warned, stderr);
                warnedlast = d.warned > 0;
            }
        }
        png_destroy_read_struct(&png, &info, nullptr);
    }
    if (kind == DECODED_BYLIBRARY) {
        // Rows decoded before a failure must not show under the library's own result.
        for (int y = 0; y < dst->sy; y++)
            memset(dst->tpixels[y], 0, (size_t)dst->sx * sizeof(int));
        rewind(f);
    }
    return kind;
}

bool decodewarned() { return warnedlast; }

static int decodefile(gdImagePtr dst, FILE *f)
{
    size_t size = 0;
    unsigned char *bytes = fastbytes(f, &size);
    int kind = bytes != nullptr ? decodebytes(dst, bytes, size) : DECODED_BYLIBRARY;
    free(bytes);
    return kind;
}

// The whole file, when it is no larger than its image data could reasonably be (stored
// blocks and many small chunks stay well below that); any other goes on to libpng.
unsigned char *fastbytes(FILE *f, size_t *size)
{
    unsigned char head[24];
    struct stat s;
    rewind(f);
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head + 12, "IHDR", 4) != 0 ||
        fstat(fileno(f), &s) != 0)
        return nullptr;
    png_uint_32 width = readbig32(head + 16), height = readbig32(head + 20);
    if (width > directlimit || height > directlimit)
        return nullptr;
    long long raw = (long long)height * (1 + 4LL * width);
    if (s.st_size > raw + raw / 8 + 65536)
        return nullptr;
    *size = (size_t)s.st_size;
    unsigned char *bytes = (unsigned char *)malloc(*size > 0 ? *size : 1);
    rewind(f);
    if (bytes != nullptr && fread(bytes, 1, *size, f) == *size)
        return bytes;
    free(bytes);
    return nullptr;
}

// The size stands in the header chunk right after the signature; a file without one is
// not refused here: the library refuses it.
bool tilewithinbound(FILE *f)
{
    unsigned char head[24];
    if (fread(head, 1, sizeof head, f) != sizeof head || png_sig_cmp(head, 0, 8) != 0 ||
        memcmp(head + 12, "IHDR", 4) != 0)
        return true;
    return readbig32(head + 16) <= sizebound * xtilesize && readbig32(head + 20) <= sizebound * ytilesize;
}

static png_uint_32 readbig32(const unsigned char *p)
{
    return ((png_uint_32)p[0] << 24) | ((png_uint_32)p[1] << 16) | ((png_uint_32)p[2] << 8) | p[3];
}

// libpng reports a failure by a jump back to here; nothing with a destructor lies between.
static int decodeguarded(png_structp png, png_infop info, DirectDecode *d)
{
    if (setjmp(png_jmpbuf(png)))
        return DECODED_BYLIBRARY;
    return decoderows(png, info, d);
}

static int decoderows(png_structp png, png_infop info, DirectDecode *d)
{
    png_uint_32 width, height;
    int depth, type, interlace;
    png_read_info(png, info);
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE || width > directlimit || height > directlimit)
        return DECODED_BYLIBRARY;
    int colours[gdMaxColors] = {};
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette;
        int entries = 0;
        if (png_get_PLTE(png, info, &palette, &entries) == 0)
            return DECODED_BYLIBRARY;
        for (int i = 0; i < entries && i < gdMaxColors; i++)
            colours[i] = gdTrueColor(palette[i].red, palette[i].green, palette[i].blue);
        if (depth < 8)
            png_set_packing(png);
        d->kind = DECODED_PALETTE;
    } else if (type == PNG_COLOR_TYPE_RGB && depth == 8 && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        // Four bytes a pixel that read as the int 0x00RRGGBB: the tile's own pixel value.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
        d->kind = DECODED_TRUECOLOUR;
    } else {
        return DECODED_BYLIBRARY;
    }
    png_read_update_info(png, info);
    d->spare = (unsigned char *)malloc(png_get_rowbytes(png, info));
    if (d->spare == nullptr)
        return DECODED_BYLIBRARY;
    int w = (int)width < d->dst->sx ? (int)width : d->dst->sx;
    for (png_uint_32 y = 0; y < height; y++) {
        int *to = (int)y < d->dst->sy ? d->dst->tpixels[y] : nullptr;
        if (d->kind == DECODED_TRUECOLOUR && to != nullptr && (int)width <= d->dst->sx) {
            png_read_row(png, (png_bytep)to, nullptr);
            continue;
        }
        png_read_row(png, d->spare, nullptr);
        if (to == nullptr)
            continue;
        if (d->kind == DECODED_TRUECOLOUR)
            memcpy(to, d->spare, (size_t)w * sizeof(int));
        else
            for (int x = 0; x < w; x++)
                to[x] = colours[d->spare[x]];
    }
    // The library reads on to the end of the file too, and refuses a file that fails there.
    png_read_end(png, nullptr);
    return d->kind;
}

// A failure here is not reported: the library reads the file again and reports its own.
static void pngfailed(png_structp png, png_const_charp message)
{
    (void)message;
    png_longjmp(png, 1);
}

static void pngwarned(png_structp png, png_const_charp message)
{
    DirectDecode *d = (DirectDecode *)png_get_error_ptr(png);
    size_t room = sizeof d->warnings - d->warned;
    int n = snprintf(d->warnings + d->warned, room, "libpng warning: %s\n", message);
    if (n < 0 || (size_t)n >= room)
        png_longjmp(png, 1);
    d->warned += (size_t)n;
}
