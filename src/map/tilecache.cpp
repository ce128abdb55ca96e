// The tile cache: a fixed table of decoded tiles, counted, thinned out around the screen
// centre and filled on demand, one PNG file of the tile tree per entry.
#include "map/tilecache.h"

#include "config/settings.h"
#include "tile/predecode.h"
#include "tile/tiledecode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gdfonts.h>
#include <unistd.h>

// Grey 90/90/90 marks a tile whose file is missing or broken.
static const int placeholdercolour = 0x5A5A5A;
// The debug outline is drawn for a 256-pixel tile whatever the configured size; the
// library blends its alpha of 64 over the map, so the tile shows through.
static const int annotationframe = 0x40800000;
static const int annotationtext = 0x8C000000;
// Manhattan distance in tiles around the centre tile that eviction always keeps.
static const int keepdistance = 2;

gdImagePtr tile[TILETABLE_SIZE];

// What the cache knows of each entry it filled. Tiles decoded here from their file can be
// handed back unread when eviction takes one that the same pass's loading needs again.
struct CachedTile {
    bool listed;       // the number is in cachedlist
    bool reusable;     // decoded here from its file; lines and pixels known
    bool truecolour;   // the file is a true-colour image
    bool annotated;    // loaded with debug on
    gdImagePtr parked; // evicted in this pass but sampled by its loading
};
static CachedTile cachedtile[TILETABLE_SIZE];
// The numbers of the filled entries, in no order, so that the pass touches only those.
static int cachedlist[TILETABLE_SIZE];
static int ncached;
static int parkedlist[TILETABLE_SIZE];
static int nparked;
// The first view's tile files: how many were looked for and found, and the first one's
// number, so that a viewer started outside its map's folder says where it looked.
static bool firstviewdone;
static int firstviewlooked, firstviewfound, firstviewknr;

static int loadtile(gdImagePtr *entry, int knr, bool *direct);
static void formpath(char *path, size_t size, int knr);
static void listtile(int knr, int kind, bool direct);
static void listnumber(int knr);
static void droplisted();
static void evicttile(int knr);
static bool sampled(int knr);
static bool handback(int knr);
static void freeparked();
static bool gridusable();
static long long samplednumber(int x, int y);
static int lasttile();
static void settext(char *to, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static int readtile(FILE *f, gdImagePtr im, gdImagePtr *src, bool *direct);
static void reportfailure(int kind, const char *path, char *status, size_t size);
static void converttile(gdImagePtr im, gdImagePtr src, int kind, const char *path);
static void filltile(gdImagePtr dst, int colour);
static void copytruecolour(gdImagePtr dst, gdImagePtr src);
static void copypalette(gdImagePtr dst, gdImagePtr src);
static void annotate(gdImagePtr im, char *path, char *number, char *status);
static void notefirstview(int kind, int knr);
static void endfirstview();

int loadpng(gdImagePtr *entry, int knr)
{
    bool direct;
    loadtile(entry, knr, &direct);
    return 0;
}

// loadpng, telling what the file was (DECODED_*, -1 when nothing was loaded) and whether
// it was decoded here rather than by the library.
static int loadtile(gdImagePtr *entry, int knr, bool *direct)
{
    char path[256];
    char annotationpath[255] = "", numberline[255] = "", statusline[255] = "";
    // Numbers outside the grid are refused before the entry is touched: the loading
    // samples reach one row below the map, and such entries are never filled.
    *direct = false;
    if (knr < 1 || knr >= TILETABLE_SIZE)
        return -1;
    if (*entry != nullptr)
        return -1;
    if ((long long)knr > (long long)xtiles * ytiles) {
        if (debug != 0)
            puts("loadpng error: knr > xtiles*ytiles");
        return -1;
    }
    int c = (knr - 1) % xtiles, r = (knr - 1) / xtiles;
    formpath(path, sizeof path, knr);
    settext(annotationpath, sizeof annotationpath, "%s", path);
    settext(numberline, sizeof numberline, "KNR: %d (%d / %d)", knr, c + 1, r + 1);
    if (debug != 0)
        printf("load %s\n", path);

    // A tile decoded while the viewer waited is taken for the same file unchanged; it was
    // decoded by the fast decoder, which says nothing. Otherwise the tile is made before
    // the file is read, so that the common kinds of tile can decode straight into it;
    // without memory for it the entry stays empty and a later pass tries again.
    FILE *f = fopen(path, "rb");
    gdImagePtr src = nullptr;
    int kind = DECODED_NOFILE;
    gdImagePtr im = takepredecoded(knr, path, f, &kind);
    if (im != nullptr) {
        fclose(f);
        *direct = true;
    } else {
        im = gdImageCreateTrueColor(xtilesize, ytilesize);
        kind = readtile(f, im, &src, direct);
    }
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
    return im != nullptr ? kind : -1;
}

int counttiles()
{
    droplisted();
    int count = 0, last = lasttile();
    for (int j = 0; j < ncached; j++)
        if (cachedlist[j] <= last)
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
    int ccol = (centre - 1) % xtiles, crow = (centre - 1) / xtiles, last = lasttile();
    droplisted();
    // The cached numbers in ascending order are the table's filled entries as a walk over
    // the whole table meets them.
    std::sort(cachedlist, cachedlist + ncached);
    int kept = 0;
    for (int j = 0; j < ncached; j++) {
        int i = cachedlist[j];
        int xdiff = abs((i - 1) % xtiles - ccol);
        int ydiff = abs((i - 1) / xtiles - crow);
        if (i > last || xdiff + ydiff <= keepdistance) {
            cachedlist[kept++] = i;
            continue;
        }
        if (debug != 0)
            fprintf(stderr, "\nDelete tile %d xdiff: %d and ydiff %d\n ", i, xdiff, ydiff);
        evicttile(i);
    }
    ncached = kept;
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
            long long knr = samplednumber(xvp + dx, yvp + dy);
            if (knr < 1 || knr >= TILETABLE_SIZE)
                continue;
            if (tile[knr] != nullptr)
                continue;
            if (debug != 0)
                printf("\nLoad tile %d\n", (int)knr);
            if (!handback((int)knr)) {
                bool direct;
                int kind = loadtile(&tile[knr], (int)knr, &direct);
                if (tile[knr] != nullptr)
                    listtile((int)knr, kind, direct);
                notefirstview(kind, (int)knr);
            }
            if (debug != 0)
                printf("\nTile %d loaded\n", (int)knr);
        }
    }
    // What the pass did not take back goes now, so memory stays as without the hand-back.
    freeparked();
    endfirstview();
}

static void notefirstview(int kind, int knr)
{
    if (firstviewdone || kind < 0)
        return;
    if (firstviewlooked++ == 0)
        firstviewknr = knr;
    firstviewfound += kind != DECODED_NOFILE;
}

// One line when not one tile file of the first view is there: the frames stay as they
// are (placeholders), but a grey screen alone does not tell that the folder is wrong.
static void endfirstview()
{
    if (firstviewdone)
        return;
    firstviewdone = true;
    if (firstviewlooked == 0 || firstviewfound > 0)
        return;
    char path[256], folder[4096];
    formpath(path, sizeof path, firstviewknr);
    if (!getcwd(folder, sizeof folder))
        settext(folder, sizeof folder, "%s", ".");
    fprintf(stderr, "karvo: none of the %d tile files of the first view is in %s (%s the first); the tiles "
                    "are looked for as ZOOM/X/Y.png in the folder the viewer runs in\n",
            firstviewlooked, folder, path);
}

int viewtiles(int x, int y, int *knrs, int most)
{
    if (!gridusable())
        return 0;
    int n = 0, last = lasttile();
    for (int dy = 0; dy < yvpsize + ytilesize; dy += ytilesize)
        for (int dx = 0; dx < xvpsize + xtilesize; dx += xtilesize) {
            long long knr = samplednumber(x + dx, y + dy);
            if (knr >= 1 && knr <= last && n < most)
                knrs[n++] = (int)knr;
        }
    return n;
}

void storetile(int knr, gdImagePtr im)
{
    tile[knr] = im;
    if (im != nullptr)
        listtile(knr, -1, false);
}

void freetiles()
{
    droppredecoded();
    freeparked();
    for (int i = 0; i < TILETABLE_SIZE; i++) {
        if (tile[i] != nullptr)
            gdImageDestroy(tile[i]);
        tile[i] = nullptr;
        cachedtile[i].listed = false;
    }
    ncached = 0;
}

void tilepath(char *path, size_t size, int knr) { formpath(path, size, knr); }

// Tree numbers are formed wide: a configured top-left tile near the int limit must not
// overflow; for every real tree the text is the same.
static void formpath(char *path, size_t size, int knr)
{
    int c = (knr - 1) % xtiles, r = (knr - 1) / xtiles;
    settext(path, size, "./%d/%lld/%lld.png", zoomlevel, (long long)toplefttile_x + c,
            (long long)toplefttile_y + r);
}

static void listtile(int knr, int kind, bool direct)
{
    CachedTile &t = cachedtile[knr];
    // Only a silent direct decode is known to print nothing of its own; placeholders are made
    // again, so that a file that has come meanwhile is read.
    t.reusable = direct && (kind == DECODED_PALETTE || kind == DECODED_TRUECOLOUR);
    t.truecolour = kind == DECODED_TRUECOLOUR;
    t.annotated = debug != 0;
    listnumber(knr);
}

static void listnumber(int knr)
{
    if (!cachedtile[knr].listed)
        cachedlist[ncached++] = knr;
    cachedtile[knr].listed = true;
}

// Entries emptied outside the cache (tests do) leave the list.
static void droplisted()
{
    int kept = 0;
    for (int j = 0; j < ncached; j++) {
        int k = cachedlist[j];
        if (tile[k] != nullptr)
            cachedlist[kept++] = k;
        else
            cachedtile[k].listed = false;
    }
    ncached = kept;
}

// Empties the entry; a tile that this pass's loading samples again is kept aside for it.
static void evicttile(int knr)
{
    CachedTile &t = cachedtile[knr];
    t.listed = false;
    if (t.reusable && t.parked == nullptr && sampled(knr)) {
        t.parked = tile[knr];
        parkedlist[nparked++] = knr;
    } else {
        gdImageDestroy(tile[knr]);
    }
    tile[knr] = nullptr;
}

// Whether the loading step samples tile knr from the current origin. Its samples lie one
// tile apart from the origin, so for an origin on the map (never negative once clamped)
// they name the columns xvp / xtilesize onwards and the rows yvp / ytilesize onwards, as
// many as the loops take; a column past the grid names a tile of the next row.
static bool sampled(int knr)
{
    if (xvp < 0 || yvp < 0)
        return false;
    long long c0 = xvp / xtilesize, r0 = yvp / ytilesize;
    long long columns = ((long long)xvpsize + 2LL * xtilesize - 1) / xtilesize;
    long long rows = ((long long)yvpsize + 2LL * ytilesize - 1) / ytilesize;
    for (long long r = r0; r < r0 + rows && r * xtiles <= knr - 1; r++) {
        long long c = knr - 1 - r * xtiles;
        if (c >= c0 && c < c0 + columns)
            return true;
    }
    return false;
}

// A parked tile goes back into its entry with the lines its load printed, when it was
// loaded with debug as it is now (the annotation is drawn at the load).
static bool handback(int knr)
{
    CachedTile &t = cachedtile[knr];
    gdImagePtr im = t.parked;
    if (im == nullptr)
        return false;
    t.parked = nullptr;
    if (t.annotated != (debug != 0)) {
        gdImageDestroy(im);
        return false;
    }
    if (debug != 0) {
        char path[256];
        formpath(path, sizeof path, knr);
        printf("load %s\n", path);
        if (t.truecolour)
            printf("%s is not a 256c palette image. Converting it\n", path);
    }
    tile[knr] = im;
    listnumber(knr);
    return true;
}

static void freeparked()
{
    for (int j = 0; j < nparked; j++) {
        CachedTile &t = cachedtile[parkedlist[j]];
        if (t.parked != nullptr)
            gdImageDestroy(t.parked);
        t.parked = nullptr;
    }
    nparked = 0;
}

// The start-up checks refuse other geometries; this keeps every step here from dividing by
// zero or stepping by nothing should one get through.
static bool gridusable()
{
    return xtiles > 0 && ytiles > 0 && xtilesize > 0 && ytilesize > 0;
}

// The number of the tile under map pixel (x, y); the column is not compared with xtiles.
static long long samplednumber(int x, int y)
{
    return (long long)(y / ytilesize) * xtiles + x / xtilesize + 1;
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

// Decodes a tile file opened for reading (nullptr when it cannot be): into the tile itself
// where that is done here, otherwise by the library into *src. Closes it.
static int readtile(FILE *f, gdImagePtr im, gdImagePtr *src, bool *direct)
{
    if (f == nullptr)
        return DECODED_NOFILE;
    // Also without a tile: a forged size is refused before the library allocates for it.
    int kind = decodeinto(im, f);
    // Only a tile decoded here without a word can be handed back unread (see listtile).
    *direct = kind != DECODED_BYLIBRARY && !decodewarned();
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
