// The desktop window around the sdl backend's screen: its size, place and title, the
// keyboard, saving a frame, and how the viewer ends when the window goes.
#pragma once
#include <SDL.h>

// Opens the window for a width × height screen; null, with the reason said in one line,
// when it cannot be had or KARVO_SDL_SCALE is no scale.
SDL_Window *openwindow(unsigned width, unsigned height);

// A key pressed in the window. Escape closes the window, F12 saves the frame last shown
// as a PNG in the working directory (the map's folder) and says where; the other keys of
// windowkeys.h become taps given one after the other (see windowqueueread).
void windowkey(const SDL_KeyboardEvent &key);

// The viewer read the touch queue, which was empty or not. A key's taps are given one at
// a time, each when the viewer waits for a touch again (it keeps finding the queue empty
// with no frame between), so that the drain after a menu opens does not discard a tap
// meant for the menu.
void windowqueueread(bool empty);

// A frame was shown (mem holds width × height RGB565 pixels).
void windowshown(const char *mem);

// A press or release at a screen pixel, into the touch queue (platform_sdl.cpp).
void pushpen(int pen, int x, int y);
