#include "fifo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The viewer's five samples wait at most this long each.
const int READER_LOOK_MS = 100;

int makefifo(const std::string &path, bool *made, std::string *why)
{
    *made = false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISFIFO(st.st_mode))
            return 0;
        *why = path + " exists and is no FIFO";
        return 1;
    }
    // chmod after mkfifo: the umask must not take the owner's rights away.
    if (mkfifo(path.c_str(), 0600) != 0 || chmod(path.c_str(), 0600) != 0) {
        *why = "cannot make the FIFO " + path + ": " + strerror(errno);
        return 1;
    }
    *made = true;
    return 0;
}

bool answerreader(const std::string &path, const std::string &answer)
{
    // ENXIO: no reader. A reader that closes between the open and the write gives EPIPE
    // (SIGPIPE is ignored); its sample is simply lost.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = write(fd, answer.data(), answer.size());
    close(fd);
    return n == (ssize_t)answer.size();
}

void removefifo(const std::string &path, const std::string &answer)
{
    // Read and write: the open does not wait, and the write wakes a waiting reader.
    int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    unlink(path.c_str());
    if (fd < 0)
        return;
    ssize_t n = write(fd, answer.data(), answer.size());
    (void)n; // nobody waiting: the answer goes with the FIFO
    close(fd);
}
