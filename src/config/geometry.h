// The map view can only show a configuration whose geometry makes sense. The check takes
// its values as arguments, so that the viewer passes its settings and a tool the
// configuration it is about to write.
#pragma once

struct Geometry {
    int xtiles, ytiles, xtilesize, ytilesize;
    int screenwidth, screenheight;
    int xvpsize, yvpsize;
    int tableentries;      // size of the tile table the grid's tile numbers index
    int fbwidth, fbheight; // the framebuffer's size; below 0 skips that comparison
};

// Tile grid and sizes positive, grid within the tile table, map pixels within int range,
// screen and viewport positive, both within the framebuffer: the
// offending "key=value" pairs, each after a blank, or the empty string. The result lives
// until the next call.
const char *geometryproblems(const Geometry &g);
