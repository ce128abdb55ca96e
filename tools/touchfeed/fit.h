// The calibration's arithmetic: the reading of one press, and the affine transform from
// readings to screen pixels that fits the presses best (least squares).
#pragma once
#include "mapping.h"

#include <vector>

struct Sample {
    int rawx, rawy; // the press's reading
    int x, y;       // the target's screen pixel
};

// The median of the readings, each axis by itself: the pen's first and last readings on a
// resistive panel are off.
int median(std::vector<int> values);

// The seven numbers of the transform fitting the samples (at least three that do not lie
// on one line), with the divisor 65536, into m. False for samples that do not fix one.
bool fitaffine(const std::vector<Sample> &samples, Mapping *m);

// How far, in pixels, the transform puts a sample's reading from its target.
double fiterror(const Mapping &m, const Sample &s);

// Whether the next press can belong to a transform with the ones taken before it: with
// three or more, the fit of those must put it near its target; before that, it must not
// read where a press on another target read. tolerance is in pixels.
bool sensiblepress(const std::vector<Sample> &taken, const Sample &next, double tolerance);
