// The $GPRMC sentences the tools play into the GPS FIFO, as a receiver writes them.
#pragma once
#include <string>

struct RmcFix {
    int seconds;           // time of day
    double lat, lon;       // degrees, written as they are with N and E
    double knots, course;  // speed over ground, course in degrees
    const char *date;      // ddmmyy
};

// "$GPRMC,...*CS\r\n": a valid fix with its checksum. Latitude and longitude are rounded
// to whole ten-thousandths of a minute first, so 59.99996 minutes become the next degree
// instead of the invalid "60.0000".
std::string rmcsentence(const RmcFix &fix);

// The checksum of an NMEA sentence: every byte between "$" and "*" exclusive-ored.
unsigned char nmeachecksum(const std::string &body);
// "$BODY*CS" for the sentence's body, without a line end.
std::string nmeasentence(const std::string &body);
