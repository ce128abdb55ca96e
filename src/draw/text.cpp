// Bitmap text straight into the back buffer: one acceptance test per character, then a
// 5x8 cell of foreground and background pixels. The three columns between cells are left
// as they are, so text can be laid over any background.
#include "draw/text.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/rgb565.h"

static const int cellwidth = 5;
static const int cellheight = 8;
static const int advance = 8;

static void blitcell(int x, int y, int fg, int bg, unsigned char c, int slant);
static const unsigned char *glyph(unsigned char c);

void FbRender_BlitCharacter(int x, int y, int fg, int bg, unsigned char c)
{
    blitcell(x, y, fg, bg, c, 0);
}

void FbRender_BlitCharacterItalic(int x, int y, int fg, int bg, unsigned char c)
{
    blitcell(x, y, fg, bg, c, 1);
}

void FbRender_BlitText(int x, int y, int fg, int bg, const char *text)
{
    // Once a character falls off the right edge every later one does too, so the walk
    // ends there instead of advancing x towards overflow on a very long text.
    for (; *text != '\0' && x <= ScreenWidth - 9; text++, x += advance)
        FbRender_BlitCharacter(x, y, fg, bg, (unsigned char)*text);
}

void FbRender_BlitTextItalic(int x, int y, int fg, int bg, const char *text)
{
    for (; *text != '\0' && x <= ScreenWidth - 9; text++, x += advance)
        FbRender_BlitCharacterItalic(x, y, fg, bg, (unsigned char)*text);
}

// The first row starts at the device stride, each further row ScreenWidth pixels on (one
// pixel less for the slanted cell, which so leans to the right by a pixel per row). Rows
// at or below ScreenHeight, pixels left of column 0 and any byte outside the back buffer
// are dropped (the writable area's bytes, not its columns, as rows step by ScreenWidth):
// the acceptance test alone lets the eighth row of a cell at y = ScreenHeight - 7 and the
// lower rows of a slanted cell near x = 0 leave the screen.
static void blitcell(int x, int y, int fg, int bg, unsigned char c, int slant)
{
    if (x < 0 || y < 0 || x > ScreenWidth - 9 || y > ScreenHeight - 7)
        return;
    if (fbbackp == nullptr)
        return;
    const unsigned char *columns = glyph(c);
    uint16_t ink = (uint16_t)fg, paper = (uint16_t)bg;
    long long rowstart = (long long)y * backarea.stride + 2LL * x;
    long long rowstep = 2LL * ScreenWidth - 2 * slant;
    for (int r = 0; r < cellheight; r++, rowstart += rowstep) {
        if (y + r >= ScreenHeight)
            break;
        int left = x - slant * r;
        for (int col = 0; col < cellwidth; col++) {
            long long at = rowstart + 2LL * col;
            if (left + col < 0 || at < 0 || at + 2 > backarea.bytes)
                continue;
            storepixel(fbbackp + at, (columns[col] >> r) & 1 ? ink : paper);
        }
    }
}

// Control codes, DEL and every code above it draw as a space.
static const unsigned char *glyph(unsigned char c)
{
    if (c < 32 || c > 126)
        c = 32;
    return asciiTable + (c - 32) * cellwidth;
}
