// Composition of the viewport out of the cached tiles, and the overlays drawn on it.
#pragma once
#include <cstdint>

// Map pixels outside the map, or whose tile is not cached, show this colour.
enum : uint32_t { OFFMAP_COLOR = 0x808080 };

uint32_t getcolor(int x, int y);
// Colours of map row y, columns x .. x + n - 1, into out (the true-colour values getcolor
// gives, row at a time).
void getcolorrow(int x, int y, int n, uint32_t *out);
void composeviewport();     // viewport pixel (x, y) into back-buffer pixel (x, y)
void fastsmallzoom();       // the overview box in the bottom-right corner
int get_mem_from_proc();    // resident size in pages, 0 when unreadable
extern const char *statmpath; // "/proc/self/statm"; tests point it at files of their own
void drawdebugoverlay(int cached); // "Memory used" and "Tiles loaded" at debug 2
