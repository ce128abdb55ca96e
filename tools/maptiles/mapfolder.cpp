#include "mapfolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char STAMP[] = "karvo-maptiles.txt";
static const char MARK[] = "INCOMPLETE.txt";

static bool isnumber(const char *name);
static bool isconfig(const char *name);
static std::string readsource(const std::string &out, bool *found);
static int writetext(const std::string &path, const std::string &text);
static void removelevel(const std::string &dir, int depth);

int checkfolder(const std::string &out, const std::string &source, bool force, bool *clearmap,
                std::string *why)
{
    *clearmap = false;
    struct stat st;
    if (stat(out.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode)) {
        *why = out + " is not a folder";
        return 1;
    }
    bool stamped;
    std::string had = readsource(out, &stamped);
    if (stamped && had == source)
        return 0;
    bool holdsmap = false;
    if (DIR *d = opendir(out.c_str())) {
        while (struct dirent *e = readdir(d))
            holdsmap = holdsmap || isnumber(e->d_name) || isconfig(e->d_name);
        closedir(d);
    }
    if (!holdsmap)
        return 0;
    if (force) {
        *clearmap = true;
        return 0;
    }
    *why = out + " already holds " +
           (stamped ? "another map (" + had + ")" : std::string("a map that was not made from this archive")) +
           "; --force replaces it";
    return 1;
}

int startfolder(const std::string &out, const std::string &source, const std::string &attribution,
                bool clearmap, std::string *why)
{
    if (makefolder(out) != 0 ||
        writetext(out + "/" + MARK, "karvo-maptiles has not finished writing this map folder; "
                                    "run it again to complete it.\n") != 0) {
        *why = "cannot write into " + out + ": " + strerror(errno);
        return 1;
    }
    std::string note = attribution;
    for (char &ch : note)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    std::string text = "# Written by karvo-maptiles. Keep the attribution with the map.\nsource=" +
                       source + "\nattribution=" + note + "\n";
    if (writetext(out + "/" + STAMP, text) != 0) {
        *why = "cannot write " + out + "/" + STAMP + ": " + strerror(errno);
        return 1;
    }
    if (DIR *d = opendir(out.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string path = out + "/" + e->d_name;
            if (isconfig(e->d_name))
                unlink(path.c_str());
            else if (clearmap && isnumber(e->d_name))
                removelevel(path, 0);
        }
        closedir(d);
    }
    return 0;
}

int finishfolder(const std::string &out, std::string *why)
{
    std::string mark = out + "/" + MARK;
    if (unlink(mark.c_str()) != 0 && errno != ENOENT) {
        *why = "cannot remove " + mark + ": " + strerror(errno);
        return 1;
    }
    return 0;
}

int writeifchanged(const std::string &path, const std::vector<unsigned char> &bytes)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size == bytes.size()) {
        std::vector<unsigned char> old(bytes.size());
        FILE *f = fopen(path.c_str(), "rb");
        bool same = f && fread(old.data(), 1, old.size(), f) == old.size() && old == bytes;
        if (f)
            fclose(f);
        if (same)
            return 1;
    }
    std::string temp = path + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f)
        return -1;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    return 0;
}

int makefolder(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return 0;
    struct stat st;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
}

static bool isnumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; name++)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

static bool isconfig(const char *name)
{
    size_t n = strlen(name);
    return strncmp(name, "config-", 7) == 0 && n > 11 && strcmp(name + n - 4, ".txt") == 0;
}

static std::string readsource(const std::string &out, bool *found)
{
    *found = false;
    FILE *f = fopen((out + "/" + STAMP).c_str(), "r");
    if (!f)
        return "";
    char line[4096];
    std::string source;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "source=", 7) == 0) {
            source = line + 7;
            while (!source.empty() && (source.back() == '\n' || source.back() == '\r'))
                source.pop_back();
            *found = true;
        }
    fclose(f);
    return source;
}

static int writetext(const std::string &path, const std::string &text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    return writeifchanged(path, bytes) < 0 ? 1 : 0;
}

// Only what a map holds: numbered folders (levels, then columns) and the tile files in
// them. Anything else the user keeps there stays, and so does its folder.
static void removelevel(const std::string &dir, int depth)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        std::string path = dir + "/" + e->d_name;
        size_t n = strlen(e->d_name);
        if (depth == 0 && isnumber(e->d_name))
            removelevel(path, 1);
        else if (depth == 1 && n > 4 &&
                 (strcmp(e->d_name + n - 4, ".png") == 0 || strcmp(e->d_name + n - 4, ".tmp") == 0))
            unlink(path.c_str());
    }
    closedir(d);
    rmdir(dir.c_str());
}
