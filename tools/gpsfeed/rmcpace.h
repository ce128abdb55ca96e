// How long a fix stays fresh. A receiver sends its RMC sentence once a second, but a
// slow line carries less: at 4800 baud a receiver that sends its whole set of sentences
// every second gets an RMC through only every four to five seconds. A fix is therefore
// fresh for the longer of --stale and 2.5 times the receiver's recent interval between
// RMC sentences, at most PACE_LONGEST seconds; a receiver that falls silent still goes
// void within that time.
#pragma once
#include <string>

// The longest time a fix is fresh, whatever the receiver's pace.
extern const double PACE_LONGEST;

struct RmcPace {
    double last = -1;    // when the last RMC sentence came, monotonic seconds; -1 for none
    double gaps[4] = {}; // the latest intervals between them, the oldest overwritten first
    int count = 0, next = 0;
};

// Notes the time of a checked sentence when it is an RMC one, of any talker and status.
void noterms(RmcPace *p, const std::string &sentence, double now);

// Seconds a fix stays fresh.
double freshfor(const RmcPace &p, double stale);
