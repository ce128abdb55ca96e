// A tile of a map folder as the viewer draws it, for the tools' tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The pixels (true-colour values, row by row) the viewer's own loader makes of the tile
// z/x/y of the map folder, with the folder's config-z.txt read as the viewer reads it;
// empty when the folder cannot be entered. The working directory is the same afterwards.
std::vector<int> viewershows(const std::string &map, int z, uint32_t x, uint32_t y);
