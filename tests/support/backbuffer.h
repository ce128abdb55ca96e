// A device back buffer in memory for the drawing tests: 16 bits a pixel, every pixel
// holding one value before a test draws, and guard bytes on both sides, so that any write
// outside the buffer shows up as a changed guard.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

// Points vinfo, screensize, fbbackp and the writable area at a device of devwidth × devheight (no device
// memory behind fbp) and configures a screen of screenwidth × screenheight, the device's
// size where they are negative. Every pixel holds untouched, every guard byte guard.
void makebackbuffer(int devwidth, int devheight, int screenwidth, int screenheight,
                    uint16_t untouched, unsigned char guard);
// Leaves fbbackp and fbp pointing nowhere.
void dropbackbuffer();

// The whole memory, guards included.
const std::vector<char> &backbuffermemory();
bool guardsintact();
// The pixel at 0-based device column x, row y.
uint16_t backpixel(int x, int y);
// Pixels that no longer hold the untouched value, as (column, row), alone or with their
// values.
std::set<std::pair<int, int>> changedpixels();
std::map<std::pair<int, int>, uint16_t> drawnpixels();
