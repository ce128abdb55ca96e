// The viewer's touch FIFO. The viewer opens it once at its start, reading and writing
// without waiting, and reads one 8-byte record (pen, x, y, 0; 16 bits each, little
// endian) at a time. The feeder holds the FIFO open for reading and writing from its own
// start, so that its writes never wait for a reader and never fail for the lack of one,
// and writes each record whole (8 bytes: one atomic pipe write). A viewer that does not
// read never stalls it: the records waiting are bounded, and the oldest are read out to
// make room for the newest.
//
// Only the FIFO found or made at the start is ever written. Once a second at most, before
// writing, the path is looked at again: a FIFO that is gone is made again, for the viewer
// that a zoom starts opens the path anew, while the one before keeps its records for a
// viewer that still reads it; anything else in its place is said once and left alone.
#pragma once
#include <string>
#include <sys/types.h>

// The records that may wait unread: about a second of a finger moving.
const int QUEUE_RECORDS = 128;

struct Fifo {
    std::string path;
    int fd = -1;
    int oldfd = -1; // the FIFO before one made again
    dev_t dev = 0;
    ino_t ino = 0;
    bool made = false;   // made here: removed at the end
    double looked = -1e9; // when the path was last looked at
    bool strange = false; // something else in its place has been said
};

// Opens the FIFO at path, making it (mode 0600) when it is missing; a symbolic link to a
// FIFO is followed. 0, or 1 with the reason in *why for a path that is no FIFO.
int openfifo(Fifo *f, const std::string &path, std::string *why);

// The 8-byte record as the viewer reads it.
void packrecord(int pen, int x, int y, unsigned char out[8]);

// Writes one record, reading out the oldest while QUEUE_RECORDS wait. True when written.
bool writerecord(Fifo *f, int pen, int x, int y, double now);

// The records waiting unread.
int queuedrecords(const Fifo *f);

// Closes it, and removes the FIFO when it was made here and the path still is that FIFO.
void closefifo(Fifo *f);
