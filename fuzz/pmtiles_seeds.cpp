// Seeds of pmtiles_fuzz: archives of the tests' generator with leaves, runs, gzip and
// plain directories, and one whose tiles are spread over many zoom levels.
#include "archivegen.h"
#include "pmtiles.h"
#include "seeds.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static std::string readback(const char *path);

static std::string archive(const std::vector<ArchiveTile> &tiles, const PmtilesLayout &layout)
{
    char path[] = "/tmp/karvo-pmtiles-seed-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    close(fd);
    writepmtiles(path, tiles, layout);
    return readback(path);
}

// One entry whose run covers all of zoom 12 and one that overlaps it: the survey counts
// millions of tiles without visiting them.
static std::string longruns()
{
    char path[] = "/tmp/karvo-pmtiles-seed-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        abort();
    close(fd);
    std::vector<unsigned char> tile = {1, 2, 3};
    PmtilesLayout plain;
    plain.compression = 1;
    uint64_t first = firsttileid(12);
    std::vector<unsigned char> root = encodedirectory({{first, 0, 3, 1u << 24}, {first + 7, 0, 3, 1u << 26}});
    writepmtilesparts(path, {root, {}, tile, 1u << 24, 2, 12, 14}, plain);
    return readback(path);
}

static std::string readback(const char *path)
{
    std::string bytes;
    if (FILE *f = fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        fclose(f);
    }
    unlink(path);
    return bytes;
}

static Seeds pmtilesseeds()
{
    // The fuzz target reads no tile images: a few bytes stand for each, alike in pairs
    // so that runs form.
    std::vector<ArchiveTile> pyramid, spread;
    for (int z = 0; z <= 3; z++)
        for (uint32_t x = 0; x < (1u << z); x++)
            for (uint32_t y = 0; y < (1u << z); y++)
                pyramid.push_back({z, x, y, {(unsigned char)z, (unsigned char)(x / 2), 7}});
    for (int z = 4; z <= 30; z += 13)
        spread.push_back({z, (1u << z) - 1, 1u << (z - 1), {1, 2, 3}});
    PmtilesLayout leaves, plain, fewleaves;
    leaves.leafsize = 4;
    plain.compression = 1;
    fewleaves.compression = 1;
    fewleaves.leafsize = 30;
    fewleaves.runs = false;
    fewleaves.metadata = "{\"name\":\"x\",\"attribution\":\"\\u00a9 \\\"a\\\"\"}";
    return {archive(pyramid, leaves), archive(pyramid, plain), archive(pyramid, fewleaves),
            archive(spread, leaves), longruns()};
}

KARVO_FUZZ_SEEDS(pmtiles_fuzz, pmtilesseeds);
