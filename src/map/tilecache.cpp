// The tile cache: a fixed table of decoded tiles, counted, thinned out around the screen
// centre and filled on demand, one PNG file of the tile tree per entry.
#include "map/tilecache.h"

#include "config/settings.h"
#include "map/tiledecode.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdfonts.h>

// Grey 90/90/90 marks a tile whose file is missing or broken.
static const int placeholdercolour = 0x5A5A5A;
// The debug outline is drawn for a 256-pixel tile whatever the configured size; the
// library blends its alpha of 64 over the map, so the tile shows through.
static const int annotationframe = 0x40800000;
static const int annotationtext = 0x8C000000;
// Manhattan distance in tiles around the centre tile that eviction always keeps.
static const int keepdistance = 2;

gdImagePtr tile[TILETABLE_SIZE];

static bool gridusable();
static int lasttile();
static void settext(char *to, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static int readtile(const char *path, gdImagePtr im, gdImagePtr *src);
static void reportfailure(int kind, const char *path, char *status, size_t size);
static void converttile(gdImagePtr im, gdImagePtr src, int kind, const char *path);
static void filltile(gdImagePtr dst, int colour);
static void copytruecolour(gdImagePtr dst, gdImagePtr src);
static void copypalette(gdImagePtr dst, gdImagePtr src);
static void annotate(gdImagePtr im, char *path, char *number, char *status);

int loadpng(gdImagePtr *entry, int knr)
{
    char path[256];
    char annotationpath[255] = "", numberline[255] = "", statusline[255] = "";
    // Numbers outside the grid are refused before the entry is touched: the loading
    // samples reach one row below the map, and such entries are never filled.
    if (knr < 1 || knr >= TILETABLE_SIZE)
        return 0;
    if (*entry != nullptr)
        return 0;
    if ((long long)knr > (long long)xtiles * ytiles) {
        if (debug != 0)
            puts("loadpng error: knr > xtiles*ytiles");
        return 0;
    }
    int c = (knr - 1) % xtiles, r = (knr - 1) / xtiles;
    // Tree numbers are formed wide: a configured top-left tile near the int limit must not
    // overflow; for every real tree the text is the same.
    settext(path, sizeof path, "./%d/%lld/%lld.png", zoomlevel, (long long)toplefttile_x + c,
            (long long)toplefttile_y + r);
    settext(annotationpath, sizeof annotationpath, "%s", path);
    settext(numberline, sizeof numberline, "KNR: %d (%d / %d)", knr, c + 1, r + 1);
    if (debug != 0)
        printf("load %s\n", path);

    // The tile is made before the file is read, so that the common kinds of tile can
    // decode straight into it; without memory for it the entry stays empty and a later
    // pass tries again.
    gdImagePtr im = gdImageCreateTrueColor(xtilesize, ytilesize);
    gdImagePtr src = nullptr;
    int kind = readtile(path, im, &src);
    if (kind == DECODED_NOFILE || kind == DECODED_BROKEN)
        reportfailure(kind, path, statusline, sizeof statusline);
    *entry = im;
    if (im != nullptr) {
        converttile(im, src, kind, path);
        if (debug != 0)
            annotate(im, annotationpath, numberline, statusline);
    }
    if (src != nullptr)
        gdImageDestroy(src);
    return 0;
}

int counttiles()
{
    int count = 0;
    for (int i = 1; i <= lasttile(); i++)
        if (tile[i] != nullptr)
            count++;
    if (debug != 0)
        fprintf(stderr, "cached: %d\n", count);
    return count;
}

int centretile()
{
    if (!gridusable())
        return 0;
    return xtiles * ((yvp + ScreenHeight / 2) / ytilesize) + (xvp + ScreenWidth / 2) / xtilesize + 1;
}

void evicttiles(int count)
{
    // The count is the one taken before eviction and is not lowered here: once it is over
    // the limit every far tile goes in this pass.
    if (count <= cachemaxtiles || !gridusable())
        return;
    int centre = centretile();
    int ccol = (centre - 1) % xtiles, crow = (centre - 1) / xtiles;
    for (int i = 1; i <= lasttile(); i++) {
        int xdiff = abs((i - 1) % xtiles - ccol);
        int ydiff = abs((i - 1) / xtiles - crow);
        if (xdiff + ydiff <= keepdistance || tile[i] == nullptr)
            continue;
        if (debug != 0)
            fprintf(stderr, "\nDelete tile %d xdiff: %d and ydiff %d\n ", i, xdiff, ydiff);
        gdImageDestroy(tile[i]);
        tile[i] = nullptr;
    }
}

void loadviewtiles()
{
    // Samples one tile apart from the viewport's top-left pixel up to one tile beyond its
    // right and bottom edges meet every tile that holds a viewport pixel. A sample right
    // of the last column names the first tile of the next row, loaded like any other.
    if (!gridusable())
        return;
    for (int dy = 0; dy < yvpsize + ytilesize; dy += ytilesize) {
        for (int dx = 0; dx < xvpsize + xtilesize; dx += xtilesize) {
            int column = (xvp + dx) / xtilesize;
            int row = (yvp + dy) / ytilesize;
            long long knr = (long long)row * xtiles + column + 1;
            if (knr < 1 || knr >= TILETABLE_SIZE)
                continue;
            if (tile[knr] != nullptr)
                continue;
            if (debug != 0)
                printf("\nLoad tile %d\n", (int)knr);
            loadpng(&tile[knr], (int)knr);
            if (debug != 0)
                printf("\nTile %d loaded\n", (int)knr);
        }
    }
}

void freetiles()
{
    for (int i = 0; i < TILETABLE_SIZE; i++) {
        if (tile[i] != nullptr)
            gdImageDestroy(tile[i]);
        tile[i] = nullptr;
    }
}

// The start-up checks refuse other geometries; this keeps every step here from dividing by
// zero or stepping by nothing should one get through.
static bool gridusable()
{
    return xtiles > 0 && ytiles > 0 && xtilesize > 0 && ytilesize > 0;
}

// Highest tile number of the grid that the table can hold.
static int lasttile()
{
    long long n = (long long)xtiles * ytiles;
    if (n > TILETABLE_SIZE - 1)
        n = TILETABLE_SIZE - 1;
    return n < 0 ? 0 : (int)n;
}

// Formats into a buffer of the loader, cut to fit. A path of three numbers is at most 41
// characters, so nothing is cut in practice.
static void settext(char *to, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(to, size, format, args);
    va_end(args);
}

// Opens and decodes a tile file: into the tile itself where that is done here, otherwise
// by the library into *src.
static int readtile(const char *path, gdImagePtr im, gdImagePtr *src)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return DECODED_NOFILE;
    // Also without a tile: a forged size is refused before the library allocates for it.
    int kind = decodeinto(im, f);
    if (kind == DECODED_BYLIBRARY) {
        *src = gdImageCreateFromPng(f);
        kind = *src == nullptr ? DECODED_BROKEN : (*src)->trueColor ? DECODED_TRUECOLOUR : DECODED_PALETTE;
    }
    fclose(f);
    return kind;
}

// The line for standard output and the status line written on the placeholder.
static void reportfailure(int kind, const char *path, char *status, size_t size)
{
    if (kind == DECODED_NOFILE) {
        if (debug != 0)
            printf("could not open %s\n", path);
        settext(status, size, "not found: %s", path);
    } else {
        if (debug != 0)
            printf("Broken png-file: %s\n ", path);
        settext(status, size, "broken png-file: %s", path);
    }
}

// The tile from what reading its file gave; a tile decoded in place is complete already.
static void converttile(gdImagePtr im, gdImagePtr src, int kind, const char *path)
{
    if (kind == DECODED_NOFILE || kind == DECODED_BROKEN) {
        // The placeholder is one opaque colour everywhere, so it is filled in place rather
        // than drawn as a one-colour palette image and converted.
        filltile(im, placeholdercolour);
    } else if (kind == DECODED_TRUECOLOUR) {
        if (debug != 0)
            printf("%s is not a 256c palette image. Converting it\n", path);
        if (src != nullptr)
            copytruecolour(im, src);
    } else if (src != nullptr) {
        copypalette(im, src);
    }
}

static void filltile(gdImagePtr dst, int colour)
{
    for (int y = 0; y < dst->sy; y++) {
        int *row = dst->tpixels[y];
        for (int x = 0; x < dst->sx; x++)
            row[x] = colour;
    }
}

// What gdImageCopy gives on a fresh tile, row at a time: the source's transparent colour
// is skipped and every other pixel is set through the tile's alpha blending, which leaves
// an opaque pixel as it is. Map tiles are opaque, so almost every row is one memcpy; a row
// holding alpha or the transparent colour goes through the library's own blend.
static void copytruecolour(gdImagePtr dst, gdImagePtr src)
{
    int w = src->sx < dst->sx ? src->sx : dst->sx;
    int h = src->sy < dst->sy ? src->sy : dst->sy;
    int transparent = src->transparent;
    for (int y = 0; y < h; y++) {
        const int *from = src->tpixels[y];
        int *to = dst->tpixels[y];
        unsigned alpha = 0, hits = 0;
        for (int x = 0; x < w; x++) {
            alpha |= (unsigned)from[x] & 0x7F000000u;
            hits |= from[x] == transparent;
        }
        if (alpha == 0 && hits == 0) {
            memcpy(to, from, (size_t)w * sizeof *to);
            continue;
        }
        for (int x = 0; x < w; x++) {
            if (from[x] == transparent)
                continue;
            to[x] = gdAlphaBlend(to[x], from[x]);
        }
    }
}

// Palette sources become opaque true colour through their own palette; the palette's
// transparency is not used, so a transparent colour shows as its red, green and blue.
static void copypalette(gdImagePtr dst, gdImagePtr src)
{
    int colours[gdMaxColors];
    for (int i = 0; i < gdMaxColors; i++)
        colours[i] = gdTrueColor(src->red[i], src->green[i], src->blue[i]);
    int w = src->sx < dst->sx ? src->sx : dst->sx;
    int h = src->sy < dst->sy ? src->sy : dst->sy;
    for (int y = 0; y < h; y++) {
        const unsigned char *from = src->pixels[y];
        int *to = dst->tpixels[y];
        for (int x = 0; x < w; x++)
            to[x] = colours[from[x]];
    }
}

static void annotate(gdImagePtr im, char *path, char *number, char *status)
{
    gdFontPtr font = gdFontGetSmall();
    gdImageRectangle(im, 0, 0, 255, 255, annotationframe);
    gdImageString(im, font, 10, 10, (unsigned char *)path, annotationtext);
    gdImageString(im, font, 10, 25, (unsigned char *)number, annotationtext);
    gdImageString(im, font, 10, 40, (unsigned char *)status, annotationtext);
}
