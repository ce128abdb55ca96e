/*
 * Repeats pread until the whole stretch is there, since one call may return fewer bytes or be
 * interrupted by a signal.
 */
#include "fileread.h"

#include <cerrno>
#include <unistd.h>

int readexactly(int fd, uint64_t offset, void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, (off_t)offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 1;
        p += got;
        n -= (size_t)got;
        offset += (uint64_t)got;
    }
    return 0;
}
