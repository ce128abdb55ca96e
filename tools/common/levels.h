// Numbered names in a map folder: the zoom levels MAPDIR/config-Z.txt that the launcher
// moves between (shared with the tour, so that it expects exactly those), and the
// number-named folders and files of a tile tree Z/X/Y.png.
#pragma once
#include <string>
#include <vector>

// "7" to 0..30 for config-7.txt. "07" is refused: the file of level 7 is config-7.txt,
// never config-07.txt. Returns 0, or 1 for a name that is not a level.
int parsezoom(const char *text, int *zoom);

// The levels Z of MAPDIR/config-Z.txt (regular files), ascending.
std::vector<int> listlevels(const std::string &dir);

// "123" (suffix "") or "123.png" (suffix ".png"): at most nine digits, no sign, no
// blanks. True with the number in *value.
bool isnumbername(const char *name, const char *suffix, int *value);

// The numbers of the number-named entries of dir (suffix as above), ascending. Returns
// 0, or 1 when dir cannot be read (errno tells why).
int listnumbered(const std::string &dir, const char *suffix, std::vector<int> *numbers);
