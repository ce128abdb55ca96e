// The fuzz targets' files: the readers under test read files and FIFOs by name, so each
// input is written to a file in a scratch folder of the fuzzing process first.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The scratch folder, made once per process under KARVO_FUZZ_SCRATCH (scripts/fuzz.sh
// points it into its build folder) or /tmp, and entered, so that the readers' relative
// paths ("./geopos.txt", "./10/100/200.png") land in it.
inline const std::string &enterscratch()
{
    static std::string dir;
    if (dir.empty()) {
        const char *base = getenv("KARVO_FUZZ_SCRATCH");
        std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/karvo-fuzz-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr || chdir(name.c_str()) != 0)
            abort();
        dir = name;
    }
    return dir;
}

// Replaces the file at path with the input bytes.
inline void writeinput(const char *path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}
