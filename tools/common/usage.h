// The tools' command-line conventions: "--help" and "-h" print the usage on standard
// output and end with 0; wrong arguments print it on standard error and end with 2.
#pragma once
#include <cstdio>
#include <cstring>

inline bool ishelp(const char *arg)
{
    return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0;
}

// When any argument asks for help: the usage line and what more there is to say (about)
// on standard output, and true. The usage line alone is what wrong arguments print.
inline bool answerhelp(int argc, char **argv, const char *usage, const char *about)
{
    for (int i = 1; i < argc; i++)
        if (ishelp(argv[i])) {
            fputs(usage, stdout);
            fputs(about, stdout);
            return true;
        }
    return false;
}
