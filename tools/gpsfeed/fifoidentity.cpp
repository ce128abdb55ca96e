/*
 * Decides whether a path or an open descriptor is the remembered FIFO, with one shared comparison
 * of type, device and inode.
 */
#include "fifoidentity.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool isourfifo(const struct stat &st, const FifoIdentity &id)
{
    return S_ISFIFO(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino;
}

FifoPlace fifoplace(const std::string &path, const FifoIdentity &id)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? FIFO_GONE : FIFO_OTHER;
    // For a followed link, stat overwrites st with the target's data for the comparison below. A
    // dangling link is FIFO_OTHER, so checkplace makes no FIFO for it.
    if (S_ISLNK(st.st_mode) && (!id.throughlink || stat(path.c_str(), &st) != 0))
        return FIFO_OTHER;
    return isourfifo(st, id) ? FIFO_OURS : FIFO_OTHER;
}

int openourfifo(const std::string &path, const FifoIdentity &id, int flags)
{
    if (fifoplace(path, id) != FIFO_OURS)
        return -1;
    int fd = open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC | (id.throughlink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !isourfifo(st, id)) {
        close(fd);
        return -1;
    }
    return fd;
}
