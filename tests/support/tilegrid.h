// A small tile grid for the tile loader's tests: 4 × 3 tiles of 64 pixels from tile
// 10/100/200, debug off, in a scratch working directory of its own.
#pragma once
#include "config/settings.h"
#include "map/tilecache.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <optional>

class TileGridTest : public testing::Test {
protected:
    std::optional<TempDir> dir; // the working directory while a case runs

    void opengrid(const char *name)
    {
        dir.emplace(name, true);
        xtiles = 4;
        ytiles = 3;
        xtilesize = ytilesize = 64;
        zoomlevel = 10;
        toplefttile_x = 100;
        toplefttile_y = 200;
        debug = 0;
    }
    void closegrid()
    {
        freetiles();
        debug = 0;
        dir.reset();
    }
};
