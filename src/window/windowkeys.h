// The desktop window's keys as taps on the screen, without the window: pure functions, so
// they are tested without a display.
#pragma once

enum WindowKey {
    keynone,
    keyup,
    keydown,
    keyleft,
    keyright,
    keypad1, // the numeric keypad's digits lie like the zones they tap
    keypad2,
    keypad3,
    keypad4,
    keypad5,
    keypad6,
    keypad7,
    keypad8,
    keypad9,
    keyenter,
    keyspace,
    keyplus,  // "Zoom in" through the menu
    keyminus, // "Zoom out" through the menu
};

struct PenTap {
    int x, y;
};

enum { maxkeytaps = 2 };

// The middle pixel of a zone of the grid with band margin on a width × height screen.
PenTap zonemiddle(int zone, int margin, int width, int height);

// The taps a key stands for on a width × height screen, in order, into taps; returns how
// many (0 for a key that taps nothing). An arrow or a keypad digit taps the middle of the
// map view's zone of its direction, Enter, Space and keypad 5 the screen centre; plus and
// minus tap the centre, which opens the menu, and then the menu's zoom button.
int keytaps(WindowKey key, int width, int height, PenTap taps[maxkeytaps]);
