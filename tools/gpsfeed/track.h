// The track the card keeps (--track DIR): the receiver's own RMC sentence of every fix
// worth keeping, with its GGA of the same second, unchanged (checksums and all), so the
// day's file is an NMEA log that other programs read. A fix is kept when it lies more
// than TRACK_METRES from the last one kept or a minute after it, so that a card resting
// on a table does not fill up. The files are written by a thread of their own
// (trackfile.h): the answers to the viewer never wait for the card.
#pragma once
#include <string>
#include <vector>

struct TrackFile;

// How far a fix must lie from the last one kept, and how much later it is kept anyway.
extern const double TRACK_METRES;
extern const double TRACK_SECONDS;

struct TrackPoint {
    std::string day;   // "YYYY-MM-DD", the fix's UTC day
    std::string lines; // the GGA of its second and its RMC sentence, each with "\r\n"
};

struct Track {
    TrackFile *file = nullptr; // null: no track kept
    std::string rmc, rmcday, rmcsecond; // a fix to be kept, waiting for its GGA
    double rmcat = 0;                   // when it came, monotonic seconds
    std::string gga, ggasecond;         // the latest GGA
    bool kept = false;                  // the last fix kept:
    double keptlat = 0, keptlon = 0;    // where, in signed degrees,
    long long keptat = 0;               // and when, in UTC seconds
    std::vector<TrackPoint> points;     // chosen, not handed to the writer yet
};

// Starts keeping the track in dir.
void starttrack(Track *t, const std::string &dir);
// Looks at one checked or unchecked sentence of the receiver.
void tracksentence(Track *t, const std::string &sentence, double now);
// Hands the chosen points to the writer; a fix whose GGA did not come within a couple of
// seconds goes alone.
void tracktick(Track *t, double now);
// The waiting fix too, then every point written, synced and closed.
void endtrack(Track *t);

// The choice alone, for the tests: the points that tracksentence and tracktick make.
void choosetrack(Track *t, const std::string &sentence, double now);
void duetrack(Track *t, double now, bool all);
