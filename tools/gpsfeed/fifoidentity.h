// Which file the feeder's FIFO is: the device and inode of the FIFO it found or made at its
// start. The card runs the feeder as root and the FIFO's usual place is /tmp, where anyone
// may remove it and put something else under its name: a regular file, a symlink to one,
// another FIFO. Every descriptor the feeder writes through is checked against this
// identity first, so whatever now has the name gets nothing.
#pragma once
#include <string>
#include <sys/stat.h>

struct FifoIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool throughlink = false; // given as a symlink to the FIFO at the start: it is followed
};

enum FifoPlace {
    FIFO_OURS,  // the path names that very FIFO
    FIFO_GONE,  // nothing has the name
    FIFO_OTHER, // something else has it (a symlink that was not there at the start, too)
};

// What the path names now, from its stat (lstat unless id.throughlink); nothing is opened.
FifoPlace fifoplace(const std::string &path, const FifoIdentity &id);

// True when st (of a descriptor) is that FIFO.
bool isourfifo(const struct stat &st, const FifoIdentity &id);

// Opens the path with flags (and O_NOCTTY, O_CLOEXEC, O_NOFOLLOW unless id.throughlink)
// only when it names the FIFO, and keeps the descriptor only when fstat finds that FIFO
// behind it (the name may change between the look and the open). The descriptor, or -1.
int openourfifo(const std::string &path, const FifoIdentity &id, int flags);
