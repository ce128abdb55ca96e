/*
 * Puts one tile through the viewer's own loader and copies its pixels out, working in the map
 * folder meanwhile because the loader's paths are relative.
 */
#include "viewertile.h"

#include "config/settings.h"
#include "map/tilecache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

std::vector<int> viewershows(const std::string &map, int z, uint32_t x, uint32_t y)
{
    snprintf(configfile, sizeof configfile, "%s/config-%d.txt", map.c_str(), z);
    testing::internal::CaptureStderr();
    read_config();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << map << ": every key must be found";
    std::vector<int> pixels;
    char here[4096];
    if (!getcwd(here, sizeof here) || chdir(map.c_str()) != 0)
        return pixels;
    // The viewer's tiles are numbered from 1, row by row from the top-left one.
    int knr = ((int)y - toplefttile_y) * xtiles + ((int)x - toplefttile_x) + 1;
    // Tile 101/201 of a 4-column grid from 100/200 has number 1 * 4 + 1 + 1 = 6.
    loadpng(&tile[knr], knr);
    for (int row = 0; tile[knr] && row < tile[knr]->sy; row++)
        pixels.insert(pixels.end(), tile[knr]->tpixels[row], tile[knr]->tpixels[row] + tile[knr]->sx);
    // A filled entry would be kept by the next load.
    freetiles();
    EXPECT_EQ(chdir(here), 0);
    return pixels;
}
