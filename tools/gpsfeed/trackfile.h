// The day files of the track, DIR/track-YYYY-MM-DD.nmea, written by a thread of their
// own so that a slow card never holds up the answers to the viewer. Points are appended
// in whole lines; a file is synced to the card at most every TRACK_SYNC_SECONDS and when
// it is closed, so a power cut loses at most the last lines, and a line cut there is the
// only damage (the next start begins on a fresh line). Writing stops, with one line on
// standard error, when the card has less than TRACK_RESERVE free (looked at when a
// day's file is opened and at every sync), when a write fails, and for the rest of a day
// whose file has reached TRACK_DAY_BOUND.
#pragma once
#include "track.h"

#include <string>
#include <vector>

extern const double TRACK_SYNC_SECONDS;
extern const long long TRACK_RESERVE;
extern const long long TRACK_DAY_BOUND;

// Starts the writer for dir (made when missing).
TrackFile *opentrackfile(const std::string &dir);
// Hands the points over (they are taken out of *points) without waiting for the card; a
// card so slow that thousands of points wait loses the newest.
void puttrackpoints(TrackFile *t, std::vector<TrackPoint> *points);
// Writes what is waiting, syncs, closes and ends the writer.
void closetrackfile(TrackFile *t);
