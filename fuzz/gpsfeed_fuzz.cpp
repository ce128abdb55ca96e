// The GPS feeder's reading of a receiver: any bytes, cut into sentences in pieces of any
// size, and every line made for the viewer must be a "$GPRMC" sentence with its checksum
// that the viewer's own parser takes, and fit one write of the feeder's answer. Every
// point the track keeps is a day and the receiver's own checked sentences.
#include "geo/nmea.h"
#include "gpsfeed/nmealines.h"
#include "gpsfeed/rmcline.h"
#include "gpsfeed/track.h"
#include "rmcsentence.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the size of the pieces, as reads of a serial line come.
    size_t piece = size > 0 ? (size_t)data[0] % 64 + 1 : 1;
    NmeaLines lines;
    Track track;
    for (size_t at = 1; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        feedbytes(&lines, (const char *)data + at, n, [&](const std::string &sentence) {
            if (sentence.size() > sizeof(NmeaLines::line))
                abort();
            choosetrack(&track, sentence, (double)at);
            std::string line = viewerrmc(sentence);
            if (line.empty())
                return;
            double lon = 0, lat = 0;
            // Padding the degrees ("807" to "0807.0000", "931" to "00931.0000") may take the
            // line up to 13 characters beyond NMEA's length, never near the viewer's 252.
            if (line.compare(0, 7, "$GPRMC,") != 0 || line.size() > NMEA_LONGEST + 13 ||
                nmeasentence(line.substr(1, line.size() - 4)) != line ||
                process_nmea_rmc(line.c_str(), &lon, &lat) != 0 || lat > 90.0 || lon > 180.0)
                abort();
        });
    }
    duetrack(&track, 0, true);
    for (const TrackPoint &p : track.points) {
        if (p.day.size() != 10 || p.lines.size() < 2 || p.lines.compare(p.lines.size() - 2, 2, "\r\n") != 0)
            abort();
        for (size_t at = 0; at < p.lines.size();) {
            size_t end = p.lines.find("\r\n", at);
            if (!checkedsentence(p.lines.substr(at, end - at)))
                abort();
            at = end + 2;
        }
    }
    return 0;
}
