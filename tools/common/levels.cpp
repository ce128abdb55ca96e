/*
 * Strict name parsers with two folder scans built on them. Entries that fail a parser are skipped;
 * the rest are sorted, because readdir promises no order. For an unreadable folder listlevels
 * gives an empty list, while listnumbered returns 1.
 */
#include "levels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

int parsezoom(const char *text, int *zoom)
{
    // The first character is tested because strtol would skip blanks and accept a sign; empty text
    // fails here too.
    if (*text < '0' || *text > '9' || strlen(text) > 2 || (text[0] == '0' && text[1] != '\0'))
        return 1;
    char *end;
    long v = strtol(text, &end, 10);
    if (*end != '\0' || v > 30)
        return 1;
    *zoom = (int)v;
    return 0;
}

std::vector<int> listlevels(const std::string &dir)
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
        // The text from the first dot on must be exactly ".txt", so config-7.old.txt is skipped.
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

bool isnumbername(const char *name, const char *suffix, int *value)
{
    size_t n = strlen(name), s = strlen(suffix);
    // The lengths are unsigned, so n <= s must be tested before subtracting. Nine digits reach
    // 999999999, which fits an int.
    if (n <= s || n - s > 9 || strcmp(name + n - s, suffix) != 0)
        return false;
    int v = 0;
    for (size_t i = 0; i < n - s; i++) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        // Leading zeros are accepted here: "007" gives 7.
        v = v * 10 + (name[i] - '0');
    }
    *value = v;
    return true;
}

int listnumbered(const std::string &dir, const char *suffix, std::vector<int> *numbers)
{
    numbers->clear();
    DIR *d = opendir(dir.c_str());
    if (!d)
        return 1;
    while (struct dirent *e = readdir(d)) {
        int v;
        if (isnumbername(e->d_name, suffix, &v))
            numbers->push_back(v);
    }
    closedir(d);
    std::sort(numbers->begin(), numbers->end());
    return 0;
}
