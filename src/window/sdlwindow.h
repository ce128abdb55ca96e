// The desktop window around the sdl backend's screen: its size, place and title, the
// keyboard, saving a frame, and how the viewer ends when the window goes.
#pragma once
#include <SDL.h>

// Opens the window for a width × height screen; null, with the reason said in one line,
// when it cannot be had or KARVO_SDL_SCALE is no scale.
SDL_Window *openwindow(unsigned width, unsigned height);

// A key pressed in the window. Escape closes the window, F12 saves the frame last shown
// as a PNG in the working directory (the map's folder) and says where; the other keys of
// windowkeys.h become taps given one after the other (see windowwaits).
void windowkey(const SDL_KeyboardEvent &key);

// The viewer waits for a touch with the queue empty: the next tap a key stands for goes
// into the queue as a press and a release, and true is returned (false when no tap is
// held). A key's taps are so given one at a time, each when the viewer waits again, and
// the drain after a menu opens does not discard a tap meant for the menu.
bool windowwaits();

// A frame was shown (mem holds width × height RGB565 pixels).
void windowshown(const char *mem);

// A press or release at a screen pixel, into the touch queue (platform_sdl.cpp).
void pushpen(int pen, int x, int y);
