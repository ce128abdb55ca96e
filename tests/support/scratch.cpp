// Scratch folders for tests, made and removed by the lockstep driver's helpers.
#include "scratch.h"

#include "lockstep.h"

#include <stdexcept>
#include <unistd.h>

TempDir::TempDir(const std::string &tag, bool enter)
{
    path = makescratch(tag);
    if (path.empty())
        throw std::runtime_error("cannot make a scratch folder for " + tag);
    if (!enter)
        return;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(path.c_str()) != 0)
        throw std::runtime_error("cannot work in " + path);
    olddir = cwd;
}

TempDir::~TempDir()
{
    if (!olddir.empty() && chdir(olddir.c_str()) != 0)
        perror(olddir.c_str());
    removetree(path);
}
