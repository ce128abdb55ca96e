// The fuzz targets' files: the readers under test read files and FIFOs by name, so each
// input is written to a file in a scratch folder of the fuzzing process first.
#pragma once
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// The scratch folder becomes the working folder, so the corpus folders and the paths of
// the flags that name files are made absolute first: libFuzzer takes its arguments after
// this and would otherwise look for a relative corpus inside the scratch folder.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static const char *const pathflags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                            "-merge_control_file=", "-features_dir="};
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return 0;
    for (int i = 1; i < *argc; i++) {
        std::string arg = (*argv)[i], prefix;
        for (const char *flag : pathflags)
            if (arg.compare(0, strlen(flag), flag) == 0)
                prefix = flag;
        if (arg[0] == '-' && prefix.empty())
            continue;
        std::string path = arg.substr(prefix.size());
        if (path.empty() || path[0] == '/')
            continue;
        (*argv)[i] = strdup((prefix + cwd + "/" + path).c_str());
    }
    return 0;
}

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
