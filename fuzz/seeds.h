// The seeds of the fuzz targets. A target NAME_fuzz gets its seeds from a file
// fuzz/NAME_seeds.cpp (any *_seeds.cpp is built into karvo-fuzz-seeds) that names a function
// returning them:  KARVO_FUZZ_SEEDS(NAME_fuzz, function);
// A target without one starts from an empty corpus.
#pragma once
#include <string>
#include <vector>

typedef std::vector<std::string> Seeds;

struct SeedHook {
    SeedHook(const char *target, Seeds (*make)());
};

#define KARVO_FUZZ_SEEDS(target, make) static SeedHook seedhook_##target(#target, make)
