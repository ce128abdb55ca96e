// karvo-fb2png: one RGB565 frame (a framebuffer dump or the headless screen file) to a PNG.
#include "window/pngwrite.h"
#include "numberarg.h"
#include "usage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Larger than any panel a device of this kind drives, small enough that a mistyped
// size is refused instead of allocating gigabytes.
static const int MAXSIDE = 8192;

static const char USAGE[] = "usage: karvo-fb2png FILE WIDTH HEIGHT OUT.png\n";
static const char ABOUT[] = "Writes the first WIDTHxHEIGHT frame of FILE (RGB565, low byte first, rows\n"
                            "packed: a framebuffer dump or the headless screen file) as a PNG.\n";

int main(int argc, char **argv)
{
    int answered = answerargs(argc, argv, 4, 4, USAGE, ABOUT);
    if (answered >= 0)
        return answered;
    const char *in = argv[1], *out = argv[4];
    int width, height;
    if (parsenumberarg(argv[2], 1, MAXSIDE, &width) != 0) {
        fprintf(stderr, "karvo-fb2png: bad width '%s' (1 to %d pixels)\n", argv[2], MAXSIDE);
        return 2;
    }
    if (parsenumberarg(argv[3], 1, MAXSIDE, &height) != 0) {
        fprintf(stderr, "karvo-fb2png: bad height '%s' (1 to %d pixels)\n", argv[3], MAXSIDE);
        return 2;
    }

    FILE *f = fopen(in, "rb");
    if (!f) {
        fprintf(stderr, "karvo-fb2png: cannot open %s: %s\n", in, strerror(errno));
        return 1;
    }
    // Only the first frame: a device framebuffer is often larger than one screen
    // (double buffering, padding), and a dump of it is still a valid input.
    size_t need = (size_t)width * (size_t)height * 2;
    std::vector<unsigned char> frame(need);
    size_t got = fread(frame.data(), 1, need, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (failed) {
        fprintf(stderr, "karvo-fb2png: cannot read %s\n", in);
        return 1;
    }
    if (got < need) {
        fprintf(stderr, "karvo-fb2png: %s holds %zu bytes, a %dx%d frame needs %zu\n", in, got,
                width, height, need);
        return 1;
    }

    char why[512];
    if (writefbpng(frame.data(), width, height, out, why, sizeof why) != 0) {
        fprintf(stderr, "karvo-fb2png: %s\n", why);
        return 1;
    }
    return 0;
}
