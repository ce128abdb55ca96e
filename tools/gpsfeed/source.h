// Where the sentences come from: a serial receiver (a UART, a USB serial adapter, a
// pseudo-terminal, or any file or FIFO), standard input, or a GPS daemon on the network.
// A source that fails or goes away is opened again once a second, and every change is
// said once on standard error.
#pragma once
#include "lookup.h"
#include "nmealines.h"

#include <string>
#include <vector>

enum SourceKind { SOURCE_SERIAL, SOURCE_STDIN, SOURCE_GPSD };

struct Source {
    SourceKind kind = SOURCE_SERIAL;
    std::string name;       // as given on the command line
    std::string host, port; // SOURCE_GPSD
    int fixedbaud = 0;      // SOURCE_SERIAL: 0 searches the speed
    int fd = -1;
    bool resolving = false;  // SOURCE_GPSD: its host is being looked up (fd: lookup.wake)
    NameLookup lookup;
    bool connecting = false; // SOURCE_GPSD: the connection is not made yet
    bool searching = false;  // SOURCE_SERIAL: no speed has given a checked sentence yet
    bool searchedall = false;
    int speedindex = 0;
    double due = 0;          // closed: the next open; searching or connecting: the next step;
                             // a daemon's connection: when its silence gives it up
    bool resting = false;    // a full gulp was read: not read again before restuntil
    double restuntil = 0;
    bool faulted = false;    // the last fault has been said
    NmeaLines lines;
};

// The speeds the search tries, in order.
extern const int SEARCH_SPEEDS[6];
// Seconds the search listens at each speed: a receiver sends its sentences once a second.
extern const double SEARCH_SECONDS;
// A daemon's connection that brings no bytes for this long is closed and made again.
extern const double SILENT_SECONDS;
// The most bytes one read takes; after a full one the source rests REST_SECONDS, so a
// source that floods the feeder costs it little: 4096 bytes 50 times a second is 17 times
// what a receiver sends at 115200 baud.
extern const int GULP_BYTES;
extern const double REST_SECONDS;

// Sets the line's speed. The termios call by default; a pseudo-terminal has no speed,
// so the tests put a line of their own here.
extern int (*setlinespeed)(int fd, int baud);

// "-", "gpsd:HOST[:PORT]" or a path. 0, or 1 for a gpsd source without a host or with a
// port that is no number.
int parsesource(const char *text, Source *s);

// A speed for --baud that the line can be set to: 0 with it in *baud, or 1.
int parsebaud(const char *text, int *baud);

// Opens or connects the source when it is due, moves the speed search on, gives up a
// connection that takes too long.
void tendsource(Source *s, double now);
// The poll(2) events to wait for (0 while the source is closed or rests).
short sourceevents(const Source *s);
// When the source must be tended again at the latest, given the next look for a reader.
double sourcewake(const Source *s, double look);
// Reads what poll reported and appends the complete sentences to *sentences; closes the
// source on its end or a read error.
void readsource(Source *s, short revents, double now, std::vector<std::string> *sentences);
// Closes it for good (the end of the program).
void closesource(Source *s);
