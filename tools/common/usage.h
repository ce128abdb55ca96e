// The tools' command-line conventions: "--help" and "-h" print the usage on standard
// output and end with 0; wrong arguments print it on standard error and end with 2.
#pragma once
#include <cstdio>
#include <cstring>

inline bool ishelp(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

// Any argument asks for help: the usage on standard output. Returns true when it did.
inline bool answerhelp(int argc, char **argv, const char *usage)
{
    for (int i = 1; i < argc; i++)
        if (ishelp(argv[i])) {
            fputs(usage, stdout);
            return true;
        }
    return false;
}
