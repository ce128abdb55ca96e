// The GPS FIFO the viewer reads. The viewer opens it for every sample, blocks in that
// open until a writer comes, reads once and closes it again. The feeder never holds the
// FIFO open while nobody reads: it looks for a reader a few times a second by opening
// the FIFO for writing without waiting, which fails at once while no reader is there
// and, when one waits in its open, lets that open return.
#pragma once
#include <string>

// How often the feeder looks for a reader.
extern const int READER_LOOK_MS;

// Makes the FIFO (mode 0600) when path is missing. 0, with *made true when it was made
// here; 1 with the reason in *why for a path that is no FIFO or cannot be made.
int makefifo(const std::string &path, bool *made, std::string *why);

// Writes answer (at most PIPE_BUF bytes: one write, which the reader gets whole) when a
// reader holds the FIFO open or waits in its open, and closes the FIFO again. True when
// a reader was answered.
bool answerreader(const std::string &path, const std::string &answer);

// Removes the FIFO the feeder made, at its end. A missing FIFO makes the viewer's samples
// fail after its tries, where one without a writer would keep its open waiting for ever.
// The FIFO is held for a moment while it is unlinked, and answer goes to a reader that
// waits in its open just then, which would otherwise wait on the unlinked FIFO for ever.
void removefifo(const std::string &path, const std::string &answer);
