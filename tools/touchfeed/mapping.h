// From a touchscreen's readings to the viewer's screen pixels: either the device's own
// ranges stretched onto the screen (turned by the swap and invert options), or the affine
// transform of a seven-number calibration file.
#pragma once
#include <string>

struct Range {
    int min = 0, max = 0;
};

struct Mapping {
    int width = 480, height = 272; // the screen
    Range x, y;                    // the device's axes, as it reports them
    bool swapxy = false, invertx = false, inverty = false;
    bool calibrated = false;       // coef holds a calibration file's transform
    long long coef[7] = {0, 0, 0, 0, 0, 0, 1};
    int calwidth = 0, calheight = 0; // the screen the file was made for; 0 when it does not say
};

// Parses a calibration file's text: "a b c d e f s", optionally followed by the width and
// the height of the screen it was made for. 0, or 1 with the reason in *why.
int parsecalibration(const std::string &text, Mapping *m, std::string *why);

// The text of a calibration file for the transform in m, with the screen's size after it.
std::string calibrationtext(const Mapping &m);

// The screen pixel of a reading, clamped to the screen.
void maptoscreen(const Mapping &m, int rawx, int rawy, int *x, int *y);
