/*
 * Moves whole files between memory and disk, through stdio for plain reads and writes and through
 * raw descriptors where short transfers and signals are handled by hand. Replacing a file runs in
 * a fixed order: createtempfile opens a fresh file beside the target, writefully fills it, then
 * fsync, close and rename follow. Until that rename the target is untouched, so a failure before
 * it costs only the temporary file.
 */
#include "textfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::string readtextfile(const std::string &path)
{
    std::string text;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

int writetextfile(const std::string &path, const std::string &text, std::string *why)
{
    FILE *f = fopen(path.c_str(), "w");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered text may reach the disk only at the close, so a full disk can first show here.
    if (f)
        ok = (fclose(f) == 0) && ok;
    if (!ok)
        *why = "cannot write " + path + ": " + strerror(errno);
    return ok ? 0 : 1;
}

void readfully(int fd, std::string *bytes)
{
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    bytes->resize(got);
}

int writefully(int fd, const void *bytes, size_t n)
{
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of 0 bytes sets no errno, so one is given for the caller's message.
            if (done == 0)
                errno = ENOSPC;
            return 1;
        }
        p += done;
        n -= (size_t)done;
    }
    return 0;
}

int createtempfile(int dirfd, const std::string &name, std::string *temp)
{
    // Shared by all threads, while the pid separates processes; a name left by an earlier run
    // gives EEXIST and the next number is tried.
    static std::atomic<unsigned> serial;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        *temp = name + "." + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
        fd = openat(dirfd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

int replacetextfile(const std::string &path, const std::string &text, std::string *why)
{
    size_t slash = path.find_last_of('/');
    // Keeping the slash makes "/a.txt" give "/", not an empty name.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string temp;
    int fd = createtempfile(AT_FDCWD, path, &temp);
    // The first failure is kept here, because close and unlink may change errno.
    int err = fd < 0 ? errno : 0;
    if (!err && (writefully(fd, text.data(), text.size()) != 0 || fsync(fd) != 0))
        err = errno;
    if (fd >= 0 && close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err) {
        if (fd >= 0)
            unlink(temp.c_str());
        *why = "cannot write " + path + ": " + strerror(err);
        errno = err;
        return 1;
    }
    // The new file is already in place, so a failure here does not change the result.
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        fsync(dirfd);
        close(dirfd);
    }
    return 0;
}
