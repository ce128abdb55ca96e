// The configuration reader on any file: every key is looked up, every number parsed, and
// the start-up checks judge what came out.
#include "config/geometry.h"
#include "config/settings.h"
#include "map/startchecks.h"
#include "scratch.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/config.txt";
    writeinput(path.c_str(), data, size);
    strcpy(configfile, path.c_str());
    read_config();
    Geometry g = settingsgeometry();
    geometryproblems(g);
    g.fbwidth = 480;
    g.fbheight = 272;
    geometryproblems(g);
    return 0;
}
