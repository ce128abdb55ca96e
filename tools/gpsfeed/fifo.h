// The GPS FIFO the viewer reads. The viewer opens it for every sample, blocks in that
// open until a writer comes, reads once and closes it again. The feeder never holds the
// FIFO open for writing while nobody reads: a few times a second it opens it for writing
// without waiting, which lets a reader's waiting open return, and writes one answer. It
// holds a read end of its own all along, so that open always succeeds, and empties it
// before every answer: what no reader took (a process that holds the FIFO open and never
// reads, or nobody) is thrown away, and a reader never gets an answer older than one look.
#pragma once
#include "fifoidentity.h"

#include <string>

// How often the feeder looks for a reader.
extern const int READER_LOOK_MS;

struct Fifo {
    std::string path;
    FifoIdentity id;
    int held = -1;     // the feeder's own read end
    bool made = false; // made by the feeder (at the start or again): removed at its end
    bool lost = false; // said: the path names something else, or cannot be made again
};

// Takes the FIFO at path, making it (mode 0600) when it is missing; a symlink to a FIFO is
// followed. 0, or 1 with the reason in *why for a path that is no FIFO or cannot be made.
int makefifo(const std::string &path, Fifo *f, std::string *why);

// Empties what no reader took, and writes answer (at most PIPE_BUF bytes: one write,
// which a reader gets whole) into the FIFO, which lets a reader that waits in its open
// return. Writes only into that very FIFO: a path that names something else gets nothing
// and is said once; a path that is gone gets the FIFO again, said once. True when the
// answer was written.
bool answerreader(Fifo *f, const std::string &answer);

// At the feeder's end: removes the FIFO when the feeder made it and the path still names
// it, and lets it go. A missing FIFO makes the viewer's samples fail after its tries,
// where one without a writer would keep its open waiting for ever. The FIFO is held for a
// moment while it is unlinked, and answer goes to a reader that waits in its open just
// then, which would otherwise wait on the unlinked FIFO for ever.
void removefifo(Fifo *f, const std::string &answer);
