// karvo-touchfeed --calibrate DEVICE FILE: five targets on the framebuffer, drawn with the
// viewer's own touch mark and text, one after the other; for each the median reading of a
// press. A press that no sensible transform can join to the others is asked for again.
// The least-squares transform goes into FILE (written whole, the old file kept until the
// new one is complete), and a sixth target checks it: the error is said in pixels.
#pragma once
#include "evdev.h"
#include "mapping.h"

#include <string>

// The status to end with: 0 once FILE is written, 1 when the framebuffer or FILE fails.
int calibrate(Device *d, const Mapping &screen, const std::string &file);
