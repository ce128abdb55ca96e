// The touchscreen device: an evdev node (/dev/input/eventN), found by itself with "auto",
// or a stand-in that gives the same input_event records without being one (a FIFO, a
// file, a unix socket, as the tests give it). A device that goes away is opened again
// once a second, and each change is said once on standard error.
#pragma once
#include "events.h"
#include "mapping.h"

#include <string>

struct Device {
    std::string name;     // as given: a path or "auto"
    std::string path;     // the node opened, or the last one tried
    bool grab = true;     // EVIOCGRAB, so that a console does not see the touches too
    bool given = false;   // ranges given for a stand-in (--ranges): not asked of the device
    Range x, y, pressure; // the ranges; from the device when it is an evdev node
    bool haspressure = false;
    int fd = -1;
    bool evdev = false;   // the open node answers evdev requests
    double due = 0;       // closed: the next try
    bool faulted = false; // the last fault has been said
    // Bytes of an input_event read so far (a stand-in's stream may split them).
    unsigned char partial[sizeof(struct input_event)];
    size_t have = 0;
};

// Where "auto" looks.
extern const char *INPUT_DIR;

// Opens the device when it is due; on an evdev node asks its ranges and its state into s
// (the kernel sends only values that changed, so a tap where the last one was brings no
// position). True when it was opened now.
bool tenddevice(Device *d, TouchState *s, double now);
// Reads what is there, calling take for each whole event; closes the device on its end or
// an error (ENODEV: unplugged), and then returns false.
bool readdevice(Device *d, void (*take)(const struct input_event &, void *), void *arg, double now);
// takeevent, and the device's state asked again when the kernel dropped events.
Report takedeviceevent(const Device *d, TouchState *s, const struct input_event &e, int *x, int *y);
// Asks the device's state again into s after the kernel dropped events (SYN_DROPPED).
void resyncdevice(const Device *d, TouchState *s);
// The first node under dir with INPUT_PROP_DIRECT and absolute X and Y or multi-touch
// positions; "" when there is none.
std::string findtouchscreen(const char *dir);
void closedevice(Device *d);
