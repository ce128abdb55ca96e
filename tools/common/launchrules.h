// The launcher's decisions as plain functions of what it has seen, so that each rule can
// be read, and tested, on its own.
#pragma once
#include <string>
#include <vector>

// A viewer that ends with 2 or 3 this soon after its start, without a new position, has
// not been used: it could not read the framebuffer's screen information. This many such
// ends in a row stop the launcher.
enum { QUICKFAILSECONDS = 3, QUICKFAILSINAROW = 3 };

// The level to start on without ZOOM: the middle one present, the lower middle of an even
// count. levels is ascending and not empty.
int startlevel(const std::vector<int> &levels);

// The level after status 2 (the next finer present) or 3 (the next coarser); zoom itself
// where there is none.
int nextlevel(const std::vector<int> &levels, int zoom, int status);

// The count of quick failures in a row after a zoom status: one more when the viewer
// ended within QUICKFAILSECONDS of its start and left the position as it was, else 0.
int countquickfails(int before, long seconds, bool positionkept);

// What the launcher knows when the viewer ends with status 1.
struct EndFacts {
    int status;
    const char *platform; // KARVO_PLATFORM, null when unset
    bool configreadable;  // the configuration file can be read
    bool fbopens;         // the framebuffer device can be opened for reading and writing
    bool fbexists;        // the framebuffer device exists at all
    bool hasdisplay;      // DISPLAY or WAYLAND_DISPLAY is set
};

// True when status 1 came from a framebuffer that cannot be opened, on a machine with a
// display or without any framebuffer: there the desktop window or the headless screen is
// what the user is after.
bool wantsplatformhint(const EndFacts &f);

// The hint's line for framebuffer fb: the headless screen always, the desktop window only
// where the build has it and a display is there to open it on.
std::string platformhint(const std::string &fb, bool windowusable);
