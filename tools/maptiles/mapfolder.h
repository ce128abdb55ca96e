// The map folder an import writes: its tile tree, a note of which archive it came from
// ("karvo-maptiles.txt", with the archive's attribution) and, while tiles are still being
// written, the mark "INCOMPLETE.txt". A folder is never presented as complete before the
// last tile is in place: its configurations are removed at the start and written at the end.
#pragma once
#include <string>
#include <vector>

// 0 when out may take the map called source: it does not exist, holds no map, holds
// the same map, or force is set (then clearmap is true when another map must go first).
// Otherwise 1 with the reason.
int checkfolder(const std::string &out, const std::string &source, bool force, bool *clearmap,
                std::string *why);
// Creates out, marks it incomplete, notes the source and its attribution and removes the
// configurations (and with clearmap the tiles of the map there before). 0 on success.
int startfolder(const std::string &out, const std::string &source, const std::string &attribution,
                bool clearmap, std::string *why);
// Removes the mark once every tile is written. 0 on success.
int finishfolder(const std::string &out, std::string *why);
// Writes the file through a temporary name unless it already holds exactly these bytes:
// 0 written, 1 unchanged, -1 failure (errno).
int writeifchanged(const std::string &path, const std::vector<unsigned char> &bytes);
// mkdir that takes an existing folder as success.
int makefolder(const std::string &path);
