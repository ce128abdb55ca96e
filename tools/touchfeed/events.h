// The kernel's input events of one touchscreen, frame by frame (a frame ends with
// SYN_REPORT), turned into the pen the viewer sees: down at a reading, or up.
//   - Single touch: BTN_TOUCH (or BTN_LEFT) with ABS_X and ABS_Y; ABS_PRESSURE, where the
//     device has it, must be above a threshold as well; a device with pressure and no key
//     is down on pressure alone.
//   - Multi-touch, the slot protocol (type B): the first contact is followed from its
//     touch to its lift; the pointer emulation the kernel adds beside the slots is not
//     used. Contacts that touched while it was followed are not taken up when it lifts;
//     the next contact to touch is.
#pragma once
#include "mapping.h"

#include <linux/input.h>

// Slots followed; contacts in slots beyond these are ignored.
const int MAX_SLOTS = 16;

struct Contact {
    int id = -1; // the tracking id, -1 while the slot is free
    int x = 0, y = 0;
    bool fresh = false; // touched in the frame being read
};

struct TouchState {
    // What the device has; a key or slot event seen also tells it (a stand-in that is no
    // evdev node cannot be asked).
    bool haskey = false;
    bool haspressure = false;
    Range pressure;
    bool mt = false;
    // Single touch, as the last events left it.
    bool key = false;
    int x = 0, y = 0, p = 0;
    // Multi-touch.
    int slot = 0;
    Contact contacts[MAX_SLOTS];
    int followed = -1; // the slot of the contact followed, -1 for none
    // Between SYN_DROPPED and the next SYN_REPORT the events are incomplete.
    bool dropping = false;
    // The pen as the last frame left it.
    bool down = false;
    int lastx = 0, lasty = 0;
};

enum Report { REPORT_NONE, REPORT_DOWN, REPORT_UP };

// The pressure a single-touch reading must be above to count as a touch: a sixteenth of
// the range, as a light resistive press is well above it and a hovering pen below.
int pressurethreshold(const TouchState &s);

// Takes one event. At the end of a frame: REPORT_DOWN with the reading in *x, *y while
// the pen is down, REPORT_UP (the last reading) once when it lifts, else REPORT_NONE.
// After SYN_DROPPED, *resync is set at the frame's end: the caller reads the device's
// state into s again (evdev.h).
Report takeevent(TouchState *s, const struct input_event &e, int *x, int *y, bool *resync);

// The pen lifted without a frame saying so (the device went away): REPORT_UP with the
// last reading when it was down.
Report liftpen(TouchState *s, int *x, int *y);
