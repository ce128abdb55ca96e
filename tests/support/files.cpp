// Files written by the programs under test, read back.
#include "files.h"
#include "textfile.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

bool writetext(const std::string &path, const std::string &text, unsigned mode)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only then. The chmod sets the exact mode, whatever
    // the umask left.
    return fclose(f) == 0 && ok && chmod(path.c_str(), mode) == 0;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string &path)
{
    return readtextfile(path);
}

bool spill(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool whole = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && whole;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> splitlines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

gdImagePtr readpng(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    // The library leaves the file open, so it is closed here whether or not decoding worked. The
    // caller frees the image with gdImageDestroy.
    gdImagePtr im = gdImageCreateFromPng(f);
    fclose(f);
    return im;
}

// On a pipe this blocks until every writing end is closed, including a copy held by the caller.
std::string readall(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        s.append(buf, (size_t)n);
    return s;
}
