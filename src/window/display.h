// Whether the desktop window can have a display here, told from the environment alone
// before any window library starts: without one SDL falls back to drivers that open no
// visible window, and the viewer would wait for a touch that never comes.
#pragma once
#include <string>

// Empty when a display may be there; otherwise the reason in a few words, for example
// "DISPLAY and WAYLAND_DISPLAY are unset". SDL_VIDEODRIVER set means the driver was
// chosen on purpose (dummy, offscreen, kmsdrm), so nothing is said against it. A remote
// or forwarded X display (host:0) cannot be checked from here and counts as there.
std::string nodisplay();

// The one line a program says when the desktop window has no display, for the reason why
// (no line end).
std::string nodisplayline(const char *program, const std::string &why);
