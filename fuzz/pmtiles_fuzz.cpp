// The PMTiles reader on any file: the header, the root directory, the metadata and the
// leaf directories walked tile by tile, as karvo-maptiles reads an archive; and the same
// bytes decoded as one directory, plain and gzip.
#include "pmtiles.h"
#include "scratch.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = enterscratch() + "/archive.pmtiles";
    writeinput(path.c_str(), data, size);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        abort();
    std::string why;
    for (int zmax : {30, 3}) {
        if (pmtopen(fd, size, 0, zmax, &why) != 0)
            break;
        std::string json;
        pmtmetadata(&json, &why);
        int z;
        uint32_t x, y;
        uint64_t offset, length;
        // A run may name billions of tiles; the first few thousand show every path.
        for (int i = 0; i < 4096 && pmtnext(&z, &x, &y, &offset, &length, &why) == 1; i++)
            if (z > zmax || (x >> z) != 0 || (y >> z) != 0 || offset > size || length > size - offset ||
                zxytotileid(z, x, y) < firsttileid(z))
                abort();
    }
    pmtclose();
    close(fd);
    std::vector<PmtEntry> entries;
    decodepmtdirectory(data, size, PMT_COMPRESSION_NONE, &entries, &why);
    decodepmtdirectory(data, size, PMT_COMPRESSION_GZIP, &entries, &why);
    return 0;
}
