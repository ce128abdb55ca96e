// Cuts the byte stream of a receiver into sentences. A sentence starts at "$" and ends at
// the line feed (a carriage return before it is dropped): a "$" inside a line starts over,
// so a sentence whose line end was lost is never joined to the next one, and bytes beyond
// the longest sentence make the line useless up to its end.
#pragma once
#include "rmcline.h"

#include <string>

struct NmeaLines {
    char line[NMEA_LONGEST + 2];
    int length = -1; // -1 outside a sentence
};

// Feeds bytes; calls take(sentence) for every complete line that began with "$".
template <typename Take> void feedbytes(NmeaLines *l, const char *bytes, size_t n, Take take)
{
    for (size_t i = 0; i < n; i++) {
        char c = bytes[i];
        if (c == '$') {
            l->length = 0;
        } else if (c == '\n') {
            if (l->length > 0 && l->line[l->length - 1] == '\r')
                l->length--;
            if (l->length > 0)
                take(std::string(l->line, (size_t)l->length));
            l->length = -1;
            continue;
        } else if (l->length < 0) {
            continue;
        }
        if (l->length >= (int)sizeof l->line)
            l->length = -1; // over-long: nothing until the next "$"
        else
            l->line[l->length++] = c;
    }
}

// Forgets a started sentence (the source was closed in its middle).
inline void resetlines(NmeaLines *l) { l->length = -1; }
