// karvo-fuzz-seeds OUTDIR: writes the seed inputs of every fuzz target, OUTDIR/NAME/seed-N,
// all made here from the device's own formats (see seeds.h for how a target adds its own).
#include "seeds.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <utility>

// Filled by the hooks of the *_seeds.cpp files before main runs.
static std::vector<std::pair<std::string, Seeds (*)()>> &hooks()
{
    static std::vector<std::pair<std::string, Seeds (*)()>> all;
    return all;
}

SeedHook::SeedHook(const char *target, Seeds (*make)()) { hooks().emplace_back(target, make); }

static bool makedir(const std::string &path) { return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST; }

static bool writeseeds(const std::string &dir, const Seeds &seeds)
{
    if (!makedir(dir)) {
        fprintf(stderr, "karvo-fuzz-seeds: cannot make %s\n", dir.c_str());
        return false;
    }
    for (size_t i = 0; i < seeds.size(); i++) {
        std::string path = dir + "/seed-" + std::to_string(i);
        FILE *f = fopen(path.c_str(), "wb");
        bool ok = f != nullptr && fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
        if (f != nullptr && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "karvo-fuzz-seeds: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: karvo-fuzz-seeds OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    if (!makedir(out)) {
        fprintf(stderr, "karvo-fuzz-seeds: cannot make %s\n", out.c_str());
        return 1;
    }
    for (const auto &hook : hooks())
        if (!writeseeds(out + "/" + hook.first, hook.second()))
            return 1;
    return 0;
}
