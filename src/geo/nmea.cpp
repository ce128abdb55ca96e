// One line from the GPS FIFO and the position of a $GPRMC sentence. The GPS daemon writes
// a continuous stream, so a reader that opens the FIFO lands somewhere inside a sentence:
// the first line of a read is thrown away and the second one is taken.
#include "geo/nmea.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "config/settings.h"

enum {
    FIFO_BUFFER = 256, // one read fills at most FIFO_BUFFER - 1 bytes, so it ends in a NUL
    WORK_BUFFER = 256, // the sentence copy that strtok cuts up
    MAX_TOKENS = 30,
};

static int parsedegrees(const char *field, const char *format, double *degrees);

int readgpsfifo(char *line)
{
    return readgpsfifowithin(line, -1);
}

int readgpsfifowithin(char *line, int waitms)
{
    char buffer[FIFO_BUFFER];
    memset(buffer, 0, sizeof buffer);

    // The open does not wait for the daemon; poll does, for its first bytes or its close,
    // and only for waitms, so a FIFO that nobody writes does not hold the viewer for ever.
    int fd = open(gpsfifo_name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        line[0] = '\0';
        return 1;
    }
    // The feeder replaces an answer nobody took with a fresh one while holding the FIFO open
    // for writing: a read that finds nothing then (EAGAIN) waits for that one.
    ssize_t got;
    do {
        struct pollfd p = {fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, waitms)) < 0 && errno == EINTR)
            ;
        if (ready == 0) {
            close(fd);
            return 3;
        }
        got = read(fd, buffer, FIFO_BUFFER - 1);
    } while (got < 0 && (errno == EAGAIN || errno == EINTR));
    // A failed or empty read leaves the buffer empty, which the search below reports.
    close(fd);

    // A line feed that is the very last byte read may belong to a line that is still
    // being written; dropping the last character keeps that line from being taken.
    size_t length = strlen(buffer);
    if (length > 0)
        buffer[length - 1] = '\0';

    char *first = strchr(buffer, '\n');
    if (first == nullptr)
        return 1;
    char *start = first + 1;
    char *second = strchr(start, '\n');
    if (second == nullptr)
        return 2;
    size_t n = (size_t)(second - start);
    memcpy(line, start, n);
    line[n] = '\0';
    return 0;
}

// Token numbers count non-empty fields only: strtok folds a run of commas into one
// separator, so an empty field moves every later token one place forward.
int process_nmea_rmc(const char *sentence, double *lon, double *lat)
{
    char work[WORK_BUFFER];
    // A longer sentence is cut to what the work buffer holds.
    strncpy(work, sentence, sizeof work - 1);
    work[sizeof work - 1] = '\0';

    char *tokens[MAX_TOKENS];
    int count = 0;
    char *rest = nullptr;
    for (char *t = strtok_r(work, ",", &rest); t != nullptr && count < MAX_TOKENS;
         t = strtok_r(nullptr, ",", &rest))
        tokens[count++] = t;

    if (count == 0 || strcmp(tokens[0], "$GPRMC") != 0)
        return 1;
    if (count <= 3 || process_latitude(tokens[3], lat) != 0)
        return 1;
    if (count <= 5 || process_longitude(tokens[5], lon) != 0)
        return 1;
    return 0;
}

int process_latitude(const char *field, double *degrees)
{
    return parsedegrees(field, "%02d%02d.%04d", degrees);
}

int process_longitude(const char *field, double *degrees)
{
    return parsedegrees(field, "%03d%02d.%04d", degrees);
}

// The minute fraction is read as a whole number and always divided by 10000: receivers
// that give four decimals of minutes are read right, others are not.
static int parsedegrees(const char *field, const char *format, double *degrees)
{
    int d = 0, m = 0, f = 0;
    if (sscanf(field, format, &d, &m, &f) < 3)
        return 1;
    double q = (double)f / 10000.0;
    double s = (double)m + q;
    double t = s / 60.0;
    *degrees = (double)d + t;
    return 0;
}
