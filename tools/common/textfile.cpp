#include "textfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int writetextfile(const std::string &path, const std::string &text, std::string *why)
{
    FILE *f = fopen(path.c_str(), "w");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f)
        ok = (fclose(f) == 0) && ok;
    if (!ok)
        *why = "cannot write " + path + ": " + strerror(errno);
    return ok ? 0 : 1;
}
