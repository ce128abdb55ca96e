/*
 * Turns raw touch readings into screen pixels and converts the transform to and from text.
 * parsecalibration fills a Mapping only after the whole text has passed its checks, and
 * calibrationtext writes the same layout back. maptoscreen then takes one of two paths: the affine
 * coefficients when the Mapping is calibrated, else stretch over the device's ranges. Both paths
 * finish in clampto, so with a positive screen size the pixel lies on the screen.
 */
#include "mapping.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

static int stretch(int v, Range r, int size, bool invert);
static int clampto(long long v, int size);

int parsecalibration(const std::string &text, Mapping *m, std::string *why)
{
    long long n[9];
    int count = 0;
    const char *p = text.c_str();
    while (count < 9) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (*p == '\0')
            break;
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        // The number must end at white space or the end of the text, so "12.5" is refused at the
        // dot rather than read as 12.
        if (end == p || errno != 0 || (*end != '\0' && !strchr(" \t\r\n", *end))) {
            *why = "a calibration file holds whole numbers only";
            return 1;
        }
        // Far beyond what a reading times a factor can need: the sums stay in 64 bits.
        if (v > 2000000000LL || v < -2000000000LL) {
            *why = "a calibration number beyond +-2000000000";
            return 1;
        }
        n[count++] = v;
        p = end;
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    if ((count != 7 && count != 9) || *p != '\0') {
        *why = "a calibration file holds seven numbers (a b c d e f s), or nine with the screen's width and height";
        return 1;
    }
    if (n[6] == 0) {
        *why = "the calibration's divisor (the seventh number) is 0";
        return 1;
    }
    if (count == 9 && (n[7] < 1 || n[7] > 32767 || n[8] < 1 || n[8] > 32767)) {
        *why = "the calibration's screen size is no size";
        return 1;
    }
    // Nothing in m changes before this point: a refused text leaves the earlier mapping as it was.
    for (int i = 0; i < 7; i++)
        m->coef[i] = n[i];
    m->calwidth = count == 9 ? (int)n[7] : 0;
    m->calheight = count == 9 ? (int)n[8] : 0;
    m->calibrated = true;
    return 0;
}

std::string calibrationtext(const Mapping &m)
{
    std::string t;
    for (long long c : m.coef)
        t += std::to_string(c) + " ";
    return t + std::to_string(m.width) + " " + std::to_string(m.height) + "\n";
}

void maptoscreen(const Mapping &m, int rawx, int rawy, int *x, int *y)
{
    if (m.calibrated) {
        const long long *c = m.coef;
        // Truncating division, as the files' writers and readers compute it.
        long long px = (c[0] * rawx + c[1] * rawy + c[2]) / c[6];
        long long py = (c[3] * rawx + c[4] * rawy + c[5]) / c[6];
        // A file made for another screen size is scaled onto this screen.
        if (m.calwidth > 0 && m.calwidth != m.width)
            px = px * m.width / m.calwidth;
        // Each axis scales by itself: y 100 from a file for height 272 becomes 200 on a height of
        // 544.
        if (m.calheight > 0 && m.calheight != m.height)
            py = py * m.height / m.calheight;
        *x = clampto(px, m.width);
        *y = clampto(py, m.height);
        return;
    }
    Range rx = m.x, ry = m.y;
    // The ranges swap along with the readings, so each reading keeps its own axis's limits. The
    // inversions come afterwards and so flip screen axes, not device axes.
    if (m.swapxy) {
        int t = rawx;
        rawx = rawy;
        rawy = t;
        rx = m.y;
        ry = m.x;
    }
    *x = stretch(rawx, rx, m.width, m.invertx);
    *y = stretch(rawy, ry, m.height, m.inverty);
}

// The range's max - min + 1 readings fall into size equal parts, one a pixel.
static int stretch(int v, Range r, int size, bool invert)
{
    // With 0 to 4095 on 480 pixels, span is 4096 and reading 2048 gives 2048 * 480 / 4096 = 240.
    long long span = (long long)r.max - r.min + 1;
    if (span <= 1)
        return 0;
    long long off = (long long)v - r.min;
    if (invert)
        off = (long long)r.max - v;
    if (off < 0)
        return 0;
    // A reading past the range's end gives size or more here, and clampto brings it to the last
    // pixel.
    return clampto(off * size / span, size);
}

static int clampto(long long v, int size)
{
    return v < 0 ? 0 : v >= size ? size - 1 : (int)v;
}
