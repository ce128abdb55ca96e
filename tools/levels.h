// The zoom levels of a map folder: MAPDIR/config-Z.txt, one regular file per level. Shared
// by the launcher and the tour, so that the tour expects exactly the levels the launcher
// moves between.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

static inline int parsezoom(const char *text, int *zoom)
{
    // "07" is refused: the file of level 7 is config-7.txt, never config-07.txt.
    if (*text < '0' || *text > '9' || strlen(text) > 2 || (text[0] == '0' && text[1] != '\0'))
        return 1;
    char *end;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v > 30)
        return 1;
    *zoom = (int)v;
    return 0;
}

static inline std::vector<int> listlevels(const std::string &dir)
{
    std::vector<int> levels;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return levels;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strncmp(name, "config-", 7) != 0)
            continue;
        const char *digits = name + 7, *dot = strchr(digits, '.');
        if (!dot || strcmp(dot, ".txt") != 0)
            continue;
        std::string number(digits, dot);
        int z;
        struct stat st;
        if (parsezoom(number.c_str(), &z) == 0 && stat((dir + "/" + name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            levels.push_back(z);
    }
    closedir(d);
    std::sort(levels.begin(), levels.end());
    return levels;
}
