#include "rmcpace.h"
#include "rmcline.h"

#include <algorithm>

const double PACE_LONGEST = 30.0;

// Of the receiver's pace; a longer gap is a receiver that was silent, and the time it
// was away says nothing about how often it sends.
static const double PACE_FACTOR = 2.5;
static const double LONGEST_GAP = PACE_LONGEST / PACE_FACTOR;

void noterms(RmcPace *p, const std::string &sentence, double now)
{
    if (sentence.size() < 6 || sentence.compare(3, 3, "RMC") != 0 || !checkedsentence(sentence))
        return;
    double gap = now - p->last;
    if (p->last >= 0 && gap >= 0 && gap <= LONGEST_GAP) {
        p->gaps[p->next] = gap;
        p->next = (p->next + 1) % 4;
        p->count = std::min(p->count + 1, 4);
    }
    p->last = now;
}

double freshfor(const RmcPace &p, double stale)
{
    double longest = 0;
    for (int i = 0; i < p.count; i++)
        longest = std::max(longest, p.gaps[i]);
    return std::max(stale, std::min(PACE_FACTOR * longest, PACE_LONGEST));
}
