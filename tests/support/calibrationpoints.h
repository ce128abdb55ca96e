// The two calibration points of a configuration as one value, for tests that try several.
#pragma once
#include "geo/calibration.h"

using Calibration = CalibrationPoints;

// Makes c the configured calibration (cali_x1 ... cali_long2).
void setcalibration(const Calibration &c);
