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

// For a program of least to most arguments: the status to end with after answerhelp (0)
// or after the usage for a wrong count (2), or -1 to go on.
inline int answerargs(int argc, char **argv, int least, int most, const char *usage, const char *about)
{
    if (answerhelp(argc, argv, usage, about))
        return 0;
    if (argc - 1 < least || argc - 1 > most) {
        fputs(usage, stderr);
        return 2;
    }
    return -1;
}
