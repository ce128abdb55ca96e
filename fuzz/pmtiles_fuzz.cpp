// The PMTiles reader on any file: the header, the root directory, the metadata and the
// leaf directories, surveyed run by run and walked tile by tile as karvo-maptiles reads
// an archive, and the survey checked against the walk and handed to the limits; and the
// same bytes decoded as one directory, plain and gzip.
#include "plan.h"
#include "pmtiles.h"
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

// The survey of zoom levels 0 to zmax as karvo-maptiles makes it; false on damage.
static bool survey(int fd, size_t size, int zmax, const Region &r, Survey *s)
{
    std::string why;
    *s = Survey{};
    if (pmtopen(fd, size, 0, zmax, &why) != 0)
        return false;
    uint64_t first, count, again, offset, length;
    int rc;
    while ((rc = pmtnextrun(&first, &count, &again, &offset, &length, &why)) == 1) {
        if (again > count || offset > size || length > size - offset)
            abort();
        surveyrepeated(r, first, again, s);
        surveyrun(r, first + again, count - again, length, s);
    }
    return rc == 0;
}

// What the limits make of it: every level's verdict and the space it needs.
static void plan(const Survey &s)
{
    bool refused[PLAN_LEVELS] = {};
    for (int z = 0; z < PLAN_LEVELS; z++) {
        const LevelSurvey &l = s.level[z];
        if (l.tiles == 0)
            continue;
        if (l.xmin > l.xmax || l.ymin > l.ymax || (l.xmax >> z) != 0 || (l.ymax >> z) != 0 ||
            l.tiles > (l.xmax - l.xmin + 1ull) * (l.ymax - l.ymin + 1ull))
            abort();
        refused[z] = gridproblem(l.xmax - l.xmin + 1ull, l.ymax - l.ymin + 1ull, 256, 480, 272) != nullptr;
        uint32_t xmin, xmax, ymin, ymax;
        if (cutgrid(l, Region{true, 0, 0, 0, 0}, z, 1, &xmin, &xmax, &ymin, &ymax) && (xmin > xmax || ymin > ymax))
            abort();
    }
    std::string why;
    checkspace(s, refused, Space{1ull << 30, 4096, 100000, 0, 0}, &why);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/archive.pmtiles";
    writeinput(path.c_str(), data, size);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        abort();
    std::string why;
    const Region all = {true, 0, 0, 0, 0}, part = {false, -120, -10, 60, 80};
    for (int zmax : {30, 3}) {
        Survey s;
        bool sound = survey(fd, size, zmax, zmax == 3 ? part : all, &s);
        if (sound)
            plan(s);
        if (pmtopen(fd, size, 0, zmax, &why) != 0)
            break;
        std::string json;
        pmtmetadata(&json, &why);
        int z;
        uint32_t x, y;
        uint64_t offset, length, walked = 0;
        // A run may name billions of tiles; the first few thousand show every path, and
        // the survey counted them all.
        int rc = 1;
        for (int i = 0; i < 4096 && (rc = pmtnext(&z, &x, &y, &offset, &length, &why)) == 1; i++) {
            if (z > zmax || (x >> z) != 0 || (y >> z) != 0 || offset > size || length > size - offset ||
                zxytotileid(z, x, y) < firsttileid(z))
                abort();
            walked += zmax == 30 || inregion(part, z, x, y);
        }
        // A walk to the end gives each surveyed place once: the survey counted the same.
        if (rc == 0 && sound && walked != s.rows - s.duplicates)
            abort();
    }
    pmtclose();
    close(fd);
    std::vector<PmtEntry> entries;
    decodepmtdirectory(data, size, PMT_COMPRESSION_NONE, &entries, &why);
    decodepmtdirectory(data, size, PMT_COMPRESSION_GZIP, &entries, &why);
    return 0;
}
