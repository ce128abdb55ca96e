// The main menu's picture made ahead: the snapshot and its fade a block of rows per slice,
// then a button per slice, in the order the menu itself draws them, so that the picture is
// the one the menu would make at the touch.
#include "menu/menuimage.h"

#include "config/settings.h"
#include "menu/overlay.h"

// About 0.5 M instructions of snapshot and fade on the device's core.
enum { rowsperslice = 32 };

struct Making {
    bool wanted;
    bool current; // image, row and button are the making of the view now shown
    gdImagePtr image;
    int row;    // the next row of the snapshot
    int button; // the next button, 1 .. 9; 10 when the picture is done
};

static Making making;

static bool makeslice();

void menuimagewanted() { making.wanted = true; }

// The old picture is let go in the next slice: freeing it costs the pass nothing.
void menuimagestale()
{
    making.wanted = false;
    making.current = false;
}

bool menuimageslice() { return making.wanted && makeslice(); }

gdImagePtr takemenuimage()
{
    making.wanted = true;
    while (makeslice())
        ;
    gdImagePtr image = making.image;
    making = Making{};
    return image;
}

long menuimagebytes()
{
    return (long)ScreenWidth * ScreenHeight * (long)sizeof(int) + (long)ScreenHeight * (long)sizeof(int *);
}

// false once the picture is done, or cannot be allocated (the menu then tries again).
static bool makeslice()
{
    if (!making.current) {
        if (making.image != nullptr) {
            gdImageDestroy(making.image);
            making.image = nullptr;
            return true;
        }
        making.row = making.button = 0;
        making.current = true;
    }
    if (making.image == nullptr) {
        making.image = gdImageCreateTrueColor(ScreenWidth, ScreenHeight);
        if (making.image == nullptr) {
            making.wanted = making.current = false;
            return false;
        }
        making.button = 1;
        return true;
    }
    if (making.row < making.image->sy) {
        int to = making.row + rowsperslice;
        snapshotrows(making.image, making.row, to);
        faderows(making.image, making.row, to);
        making.row = to;
        return true;
    }
    if (making.button <= 9) {
        const char *labels[9] = {};
        mainmenulabels(labels);
        menuebutton(making.image, making.button, labels[readingzone(making.button)], false);
        making.button++;
        return true;
    }
    return false;
}
