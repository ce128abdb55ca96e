// The tile loader on any tile file: whatever the file holds, the entry ends with one
// true-colour image of the tile size, and nothing is allocated beyond the size bound.
#include "config/settings.h"
#include "map/tilecache.h"
#include "scratch.h"

#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    enterscratch();
    mkdir("10", 0755);
    mkdir("10/100", 0755);
    writeinput("10/100/200.png", data, size);
    xtiles = 2;
    ytiles = 2;
    xtilesize = ytilesize = 64;
    zoomlevel = 10;
    toplefttile_x = 100;
    toplefttile_y = 200;
    // The last byte chooses the annotation too; it is the end chunk's check sum in a PNG.
    debug = size > 0 && (data[size - 1] & 1);
    loadpng(&tile[1], 1);
    if (tile[1] == nullptr || !tile[1]->trueColor || tile[1]->sx != 64 || tile[1]->sy != 64)
        abort();
    freetiles();
    return 0;
}
