/*
 * Keeps a map folder on disk in a state that a later run can recognise and continue. checkfolder
 * only decides whether the folder may be used; startfolder then puts down the unfinished mark and
 * the stamp naming the archive, and clears what must go. Tiles are written and removed through
 * folder descriptors opened one level at a time, and finishfolder flushes them before it takes the
 * mark away. The stamp is read back through readownfile, which treats a file it cannot accept as
 * absent.
 */
#include "mapfolder.h"
#include "textfile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

static const char STAMP[] = "karvo-maptiles.txt";
static const char MARK[] = "INCOMPLETE.txt";
static const char RECORD[] = "karvo-maptiles.tiles";

static bool isnumber(const char *name);
static bool isconfig(const char *name);
static bool readstamp(const std::string &out, uint64_t limit, std::string *source, std::string *archive);
static std::string identitytext(const ArchiveIdentity &id);
static int ignorefile(const std::string &path, const std::string &what);
static void removelevel(const std::string &dir, int depth);
static int openfolder(int at, const std::string &name, bool create);
static int sametile(int column, const std::string &name, const std::vector<unsigned char> &png,
                    struct stat *st);

int checkfolder(const std::string &out, const std::string &name, const ArchiveIdentity &id, bool force,
                bool *clearmap, std::string *why)
{
    *clearmap = false;
    struct stat st;
    // A folder that cannot be looked at passes here; startfolder's mkdir or first write then
    // reports what is wrong with it.
    if (stat(out.c_str(), &st) != 0)
        return 0;
    if (!S_ISDIR(st.st_mode)) {
        *why = out + " is not a folder";
        return 1;
    }
    std::string source, archive;
    // A stamp holds the archive's name and attribution, escaped: a megabyte is far more
    // than any archive's attribution takes.
    bool stamped = readstamp(out, (1u << 20) + 4 * (uint64_t)name.size(), &source, &archive);
    // Folders of earlier versions name their archive only.
    if (stamped && (archive.empty() ? unescapevalue(source) == name : archive == identitytext(id)))
        return 0;
    // Only numbered names and configurations count as a map, so a folder with other files in it is
    // accepted without --force.
    bool holdsmap = false;
    if (DIR *d = opendir(out.c_str())) {
        while (struct dirent *e = readdir(d))
            holdsmap = holdsmap || isnumber(e->d_name) || isconfig(e->d_name);
        closedir(d);
    }
    if (!holdsmap)
        return 0;
    // Nothing is removed yet: the flag is handed on to startfolder, so a run that stops between
    // the two leaves the old map whole.
    if (force) {
        *clearmap = true;
        return 0;
    }
    if (source.size() > 200)
        source = source.substr(0, 200) + "...";
    *why = out + " already holds " +
           (!stamped ? std::string("a map that was not made from this archive")
            : unescapevalue(source) == name ? "a map made from another file of that name (" + source + ")"
                                            : "another map (" + source + ")") +
           "; --force replaces it";
    return 1;
}

int startfolder(const std::string &out, const std::string &name, const std::string &attribution,
                const ArchiveIdentity &id, bool clearmap, std::string *why)
{
    // The mark goes in before anything else changes, so a run broken off at a later point leaves
    // it behind. A folder that exists already is no error.
    if ((mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) ||
        replacefile(out, MARK, "karvo-maptiles has not finished writing this map folder; "
                               "run it again to complete it.\n") != 0) {
        *why = "cannot write into " + out + ": " + strerror(errno);
        return 1;
    }
    // Escaping keeps line breaks out of the values, so each stays on the one line that readstamp
    // looks for.
    std::string text = "# Written by karvo-maptiles. Keep the attribution with the map.\nsource=" +
                       escapevalue(name) + "\nattribution=" + escapevalue(attribution) +
                       "\narchive=" + identitytext(id) + "\n";
    // Written before the first tile: when an unfinished run is started again, checkfolder finds
    // the same archive and lets it go on without --force.
    if (replacefile(out, STAMP, text) != 0) {
        *why = "cannot write " + out + "/" + STAMP + ": " + strerror(errno);
        return 1;
    }
    // The record describes files about to be removed, so it goes first; a stop halfway then leaves
    // no record of tiles that are gone.
    if (clearmap)
        unlink((out + "/" + RECORD).c_str());
    // Configurations go on every run, as they are written anew from the finished tiles; the
    // numbered levels go only when another map is replaced.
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
    // The tiles were written without a flush each; one for the whole card is much faster.
    int fd = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The order matters: tiles reach the disk, then the mark is unlinked, then fsync makes that
    // removal last. With the mark removed first, a power cut could leave a folder that looks
    // finished but lacks tiles. A mark already gone is accepted.
    bool flushed = fd >= 0 && syncfs(fd) == 0;
    std::string mark = out + "/" + MARK;
    if (!flushed || (unlink(mark.c_str()) != 0 && errno != ENOENT) || fsync(fd) != 0) {
        *why = "cannot finish " + out + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    close(fd);
    return 0;
}

// Returns 1 when the file already holds these bytes, 0 when it was written and -1 with why on
// failure. In the first two cases st describes the file now in place, which the caller hashes into
// its record.
int writetile(const std::string &out, int z, uint32_t x, uint32_t y, const std::vector<unsigned char> &png,
              struct stat *st, std::string *why)
{
    std::string level = std::to_string(z), column = std::to_string(x), name = std::to_string(y) + ".png";
    std::string path = out + "/" + level + "/" + column + "/" + name;
    // Each folder is opened relative to the one above it, so a link put in place of a level or
    // column cannot lead the write elsewhere. A failure leaves the later descriptors at -1 and
    // errno from the open that failed.
    int top = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levelfd = top >= 0 ? openfolder(top, level, true) : -1;
    int columnfd = levelfd >= 0 ? openfolder(levelfd, column, true) : -1;
    int rc = -1;
    if (columnfd < 0) {
        *why = "cannot write " + path + ": " +
               (errno == ELOOP || errno == ENOTDIR
                    ? out + "/" + level + (levelfd >= 0 ? "/" + column : "") + " is no folder (a symbolic link?)"
                    : std::string(strerror(errno)));
    } else if ((rc = sametile(columnfd, name, png, st)) != 1) {
        // The bytes go to a temporary file in the same column, and the rename swaps it in at one
        // stroke: a reader finds the old tile or the whole new one. The rename keeps size and
        // modification time, so the fstat made before it still holds for the final name.
        std::string temp;
        int fd = createtempfile(columnfd, name, &temp);
        // The first error is kept here because the calls that follow may change errno.
        int err = fd < 0 ? errno : 0;
        if (!err && (writefully(fd, png.data(), png.size()) != 0 || fstat(fd, st) != 0))
            err = errno;
        // close can be the first to report a failed write, so its result counts too, unless an
        // earlier error is already held.
        if (fd >= 0 && close(fd) != 0 && !err)
            err = errno;
        if (!err && renameat(columnfd, temp.c_str(), columnfd, name.c_str()) != 0)
            err = errno;
        if (err && fd >= 0)
            unlinkat(columnfd, temp.c_str(), 0);
        rc = err ? -1 : 0;
        if (err)
            *why = "cannot write " + path + ": " + strerror(err);
    }
    for (int fd : {columnfd, levelfd, top})
        if (fd >= 0)
            close(fd);
    return rc;
}

// A link or anything else but a regular file in the tile's place counts as missing, so the caller
// makes the tile again instead of keeping it.
bool stattile(const std::string &out, int z, uint32_t x, uint32_t y, struct stat *st)
{
    std::string path = out + "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png";
    return fstatat(AT_FDCWD, path.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st->st_mode);
}

bool removetile(const std::string &out, int z, uint32_t x, uint32_t y)
{
    std::string level = std::to_string(z), column = std::to_string(x), name = std::to_string(y) + ".png";
    int top = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levelfd = top >= 0 ? openfolder(top, level, false) : -1;
    int columnfd = levelfd >= 0 ? openfolder(levelfd, column, false) : -1;
    struct stat st;
    bool removed = columnfd >= 0 && fstatat(columnfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode) && unlinkat(columnfd, name.c_str(), 0) == 0;
    // Removing a folder works only when it is empty, so failure here is the usual case while other
    // tiles remain. The level is tried only after its column went, and neither outcome changes the
    // result.
    if (removed && unlinkat(levelfd, column.c_str(), AT_REMOVEDIR) == 0)
        unlinkat(top, level.c_str(), AT_REMOVEDIR);
    for (int fd : {columnfd, levelfd, top})
        if (fd >= 0)
            close(fd);
    return removed;
}

int replacefile(const std::string &dir, const std::string &name, const std::string &bytes)
{
    std::string why;
    return replacetextfile(dir + "/" + name, bytes, &why) == 0 ? 0 : -1;
}

// Returns 0 with the bytes, or 1 with bytes empty. A missing file is passed over in silence; any
// other refusal prints a line.
int readownfile(const std::string &path, uint64_t limit, std::string *bytes)
{
    bytes->clear();
    // Looked at before it is opened: opening a device can do something of its own.
    struct stat before, st;
    if (lstat(path.c_str(), &before) != 0)
        return errno == ENOENT ? 1 : ignorefile(path, strerror(errno));
    if (!S_ISREG(before.st_mode))
        return ignorefile(path, S_ISLNK(before.st_mode) ? "a symbolic link" : "no regular file");
    // The name may have changed hands since lstat: O_NOFOLLOW refuses a link, and O_NONBLOCK keeps
    // a FIFO without a writer from holding up the open.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ignorefile(path, errno == ELOOP ? "a symbolic link" : strerror(errno));
    int rc = 0;
    // Equal inode and device numbers show that the file opened is the one looked at. The size is
    // held against limit before any memory is taken for it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != before.st_ino || st.st_dev != before.st_dev)
        rc = ignorefile(path, "no regular file");
    else if ((uint64_t)st.st_size > limit)
        rc = ignorefile(path, std::to_string(st.st_size) + " bytes, larger than it can be (" + std::to_string(limit) +
                                  " at most)");
    else {
        bytes->resize((size_t)st.st_size);
        // A file cut short meanwhile is read as it is: its check then fails.
        readfully(fd, bytes);
    }
    close(fd);
    if (rc != 0)
        bytes->clear();
    return rc;
}

// The backslash is doubled so that unescapevalue can undo every escape: a tab between a and b
// becomes a\x09b. Bytes above 0x7F pass unchanged, which leaves UTF-8 names readable.
std::string escapevalue(const std::string &value)
{
    std::string out;
    // As plain char, bytes above 0x7F could be negative and be taken for control characters.
    for (unsigned char ch : value) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else if (ch < 0x20 || ch == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        } else
            out += (char)ch;
    }
    return out;
}

std::string unescapevalue(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        // A backslash that ends the line has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        char next = line[++i];
        if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else if (next == 'x' && i + 2 < line.size()) {
            // Here i stands on the x and both digits are known to exist. For \x09 the two
            // characters after it give 9, and i moves onto the last digit for the loop to step
            // past.
            out += (char)strtol(line.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else
            out += next;
    }
    return out;
}

static bool isnumber(const char *name)
{
    // Without this an empty name would pass, as the loop would find nothing against it.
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
    // The two fixed parts take 7 + 4 = 11 characters, so more than 11 means something stands
    // between them: config-5.txt has 12.
    return strncmp(name, "config-", 7) == 0 && n > 11 && strcmp(name + n - 4, ".txt") == 0;
}

// The stamp's source and archive lines as written (escaped); false when there is no
// stamp with a source. limit: the most bytes a stamp can take here.
static bool readstamp(const std::string &out, uint64_t limit, std::string *source, std::string *archive)
{
    std::string text;
    if (readownfile(out + "/" + STAMP, limit, &text) != 0)
        return false;
    bool found = false;
    size_t at = 0;
    while (at < text.size()) {
        // Keys are compared only at the start of a line, so "source=" inside a value is not taken
        // for one. The last line may lack its line break, and a repeated key takes its last value.
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, 7, "source=") == 0) {
            *source = text.substr(at + 7, end - at - 7);
            found = true;
        } else if (text.compare(at, 8, "archive=") == 0) {
            *archive = text.substr(at + 8, end - at - 8);
        }
        at = end + 1;
    }
    return found;
}

// checkfolder compares this text whole with the stamp's archive line, so a change of format makes
// existing folders look like another archive's.
static std::string identitytext(const ArchiveIdentity &id)
{
    // At most 20 digits, 13 characters of text and 16 hex digits: 49 and the terminator fit.
    char text[64];
    snprintf(text, sizeof text, "%" PRIu64 " bytes, hash %016" PRIx64, id.size, id.hash);
    return text;
}

// The result is the "no file" value of readownfile, so callers can return it directly.
static int ignorefile(const std::string &path, const std::string &what)
{
    fprintf(stderr, "karvo-maptiles: %s: %s, ignored\n", path.c_str(), what.c_str());
    return 1;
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
        // Depth 0 is a level and depth 1 a column; the walk goes no deeper, and numbered folders
        // inside a column are left alone.
        if (depth == 0 && isnumber(e->d_name))
            removelevel(path, 1);
        else if (depth == 1 && n > 4 &&
                 (strcmp(e->d_name + n - 4, ".png") == 0 || strcmp(e->d_name + n - 4, ".tmp") == 0))
            unlink(path.c_str());
    }
    closedir(d);
    // Fails on a folder that still holds something, which is what keeps the user's own files in
    // place.
    rmdir(dir.c_str());
}

// A level or column folder, made when missing; never a symbolic link. -1 (errno) when it
// cannot be opened as a folder.
static int openfolder(int at, const std::string &name, bool create)
{
    int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Two workers may find the same folder missing at once; the one whose mkdirat comes second
    // gets EEXIST and opens the folder the other made.
    if (fd < 0 && errno == ENOENT && create && (mkdirat(at, name.c_str(), 0755) == 0 || errno == EEXIST))
        fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// 1 when column/name is a regular file holding exactly png (*st then describes it).
static int sametile(int column, const std::string &name, const std::vector<unsigned char> &png,
                    struct stat *st)
{
    // Without waiting: a FIFO in a tile's place is no tile, and is replaced like one.
    int fd = openat(column, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The size is compared first, so a tile of another length is told apart without reading it. st
    // may be filled even when the answer is 0; writetile then fills it again from the new file.
    bool same = fstat(fd, st) == 0 && S_ISREG(st->st_mode) && (size_t)st->st_size == png.size();
    std::vector<unsigned char> old(same ? png.size() : 0);
    size_t got = 0;
    // read may give fewer bytes than asked for, so it is repeated; an error or an early end leaves
    // got short and the tile counts as different.
    while (same && got < old.size()) {
        ssize_t n = read(fd, old.data() + got, old.size() - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    return same && got == old.size() && old == png ? 1 : 0;
}
