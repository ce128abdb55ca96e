// Loads every tile of one zoom level of a map folder once, as the viewer loads them, so
// that the instructions of a tile load can be counted under qemu-user
// (scripts/tilebench.sh): a run with --none does everything else, and the difference of
// the two counts is the loads alone. --hash prints a hash of each tile's pixels instead,
// one line a tile in the tile table's order, to compare the pixels of two folders.
#include "config/settings.h"
#include "map/tilecache.h"

#include <gd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static uint64_t pixelhash(gdImagePtr im);

int main(int argc, char **argv)
{
    bool none = argc == 4 && strcmp(argv[3], "--none") == 0, hash = argc == 4 && strcmp(argv[3], "--hash") == 0;
    if (argc != 3 && !none && !hash) {
        fprintf(stderr, "usage: karvo-decodecount FOLDER CONFIG [--none | --hash]\n");
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    snprintf(configfile, sizeof configfile, "%s", argv[2]);
    read_config();
    for (int knr = 1; !none && knr <= xtiles * ytiles && knr < TILETABLE_SIZE; knr++) {
        loadpng(&tile[knr], knr);
        if (tile[knr] == nullptr) {
            fprintf(stderr, "karvo-decodecount: no memory for tile %d\n", knr);
            return 1;
        }
        if (hash)
            printf("%d %016llx\n", knr, (unsigned long long)pixelhash(tile[knr]));
        gdImageDestroy(tile[knr]);
        tile[knr] = nullptr;
    }
    return 0;
}

// FNV-1a over the pixels, row by row.
static uint64_t pixelhash(gdImagePtr im)
{
    uint64_t h = 14695981039346656037ull;
    for (int y = 0; y < im->sy; y++)
        for (int x = 0; x < im->sx; x++) {
            uint32_t p = (uint32_t)im->tpixels[y][x];
            for (int k = 0; k < 4; k++, p >>= 8)
                h = (h ^ (p & 0xFF)) * 1099511628211ull;
        }
    return h;
}
