// The one line the viewer can read from a receiver's RMC sentence. The viewer takes only
// "$GPRMC", reads the minutes' fraction as ten-thousandths whatever its length, and checks
// no checksum; receivers of today name other talkers, give two to five decimals and damage
// a line now and then on the serial line. So every sentence is checked first and a fix is
// written again the way the viewer reads it.
#pragma once
#include <string>
#include <vector>

enum {
    // NMEA 0183 allows 82 characters with the line end, but survey and RTK receivers
    // write eight decimals of minutes and other receivers send 91 to 119 characters.
    NMEA_LONGEST = 128,
};

// True for "$...*HH": printable characters only, at most NMEA_LONGEST, and a checksum
// (hex digits of either case) that fits.
bool checkedsentence(const std::string &sentence);

// For a checked RMC sentence of any talker with a valid fix (status A, both positions
// and their hemispheres, a mode that is a fix when there is one): the "$GPRMC" line with the minutes in exactly four decimals
// (rounded from more, padded from fewer), every other field as it came and a new
// checksum, without a line end. Empty for anything else.
std::string viewerrmc(const std::string &sentence);

// Every comma-separated field of a sentence's body (between "$" and "*"), empty ones
// included, the name first.
std::vector<std::string> splitfields(const std::string &body);

// The void "$GPRMC" line (status V, no position) for when there is no fresh fix; the
// viewer counts it as an invalid sample.
std::string voidrmc();
