/*
 * Finds assets relative to the executable, so the working directory does not matter.
 */
#include "selfpath.h"

#include <unistd.h>

std::string programfolder()
{
    char self[4096];
    // readlink adds no terminator, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    std::string path(self);
    return path.substr(0, path.find_last_of('/'));
}

std::string findasset(const std::string &name)
{
    std::string folder = programfolder();
    if (folder.empty())
        return "";
    for (const char *place : {"/../share/karvo/", "/share/karvo/"}) {
        std::string path = folder + place + name;
        if (access(path.c_str(), F_OK) == 0)
            return path;
    }
    return "";
}
